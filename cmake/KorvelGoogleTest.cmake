# GoogleTest for the test programs: built from source when a source tree is
# there (Debian's googletest package puts it in /usr/src/googletest; elsewhere
# point KORVEL_GOOGLETEST_SOURCE at a checkout), otherwise an installed package.
# From source first: a cross build needs it built by its own compiler.

set(KORVEL_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")

if(EXISTS "${KORVEL_GOOGLETEST_SOURCE}/CMakeLists.txt")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory("${KORVEL_GOOGLETEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # The test programs are Windows executables run under Wine when cross-compiling:
    # link them statically, so that no compiler runtime DLL has to be found.
    if(MINGW)
        target_link_options(gtest INTERFACE -static)
    endif()
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
else()
    find_package(GTest REQUIRED)
endif()

include(GoogleTest)
