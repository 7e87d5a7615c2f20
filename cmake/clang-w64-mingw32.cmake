# Cross-compile for Windows with LLVM's clang and lld, for the processor that
# the including toolchain file names; tests run under Wine. A second,
# independent compiler and linker beside GCC's, which builds the releases:
# what the program needs of one toolchain's defaults shows up here first.

set(CMAKE_SYSTEM_NAME Windows)
set(triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

# The version that Debian 12 and 13 both package.
set(clang_version 19)
set(CMAKE_C_COMPILER clang-${clang_version})
set(CMAKE_CXX_COMPILER clang++-${clang_version})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# The LLVM tools of the same version; the unversioned names are not installed
# with the versioned packages.
find_program(CMAKE_AR llvm-ar-${clang_version} REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib-${clang_version} REQUIRED)
set(CMAKE_RC_COMPILER llvm-windres-${clang_version})

# The C++ library and the compiler runtime (libgcc, libgcc_eh) are the -posix
# GCC cross compiler's: clang would pick the -win32 one, whose libstdc++ has no
# threads (no std::mutex, which GoogleTest needs), and takes no option to say
# otherwise for this target. That GCC says where its files are, whatever its
# version.
set(gcc ${triple}-g++-posix)
execute_process(COMMAND ${gcc} -print-libgcc-file-name
    OUTPUT_VARIABLE gcc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE gcc_status)
if(NOT gcc_status EQUAL 0 OR NOT EXISTS "${gcc_libgcc}")
    message(FATAL_ERROR "${gcc} (g++-mingw-w64) does not say where its runtime is")
endif()
get_filename_component(gcc_runtime "${gcc_libgcc}" DIRECTORY)
set(gcc_cxx_headers ${gcc_runtime}/include/c++)
# Only these C++ headers, not the -win32 ones clang finds.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${gcc_cxx_headers} -isystem ${gcc_cxx_headers}/${triple} -isystem ${gcc_cxx_headers}/backward")
# lld as the linker; the -posix runtime's libraries first; and -pthread,
# without which lld links no winpthreads for the -posix libstdc++.
set(link_flags "-fuse-ld=lld -L${gcc_runtime} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-run)
