# Cross-compile for 64-bit Windows with clang and lld (clang-w64-mingw32.cmake);
# tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-w64-mingw32.cmake)
