# Cross-compile for 32-bit Windows with clang and lld (clang-w64-mingw32.cmake);
# tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/clang-w64-mingw32.cmake)
