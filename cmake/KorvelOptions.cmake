# Compiler and linker settings shared by every target of the project.

add_library(korvel_options INTERFACE)

if(MSVC)
    target_compile_options(korvel_options INTERFACE /W4 $<$<BOOL:${KORVEL_WERROR}>:/WX>)
    # Static runtime: the programs need no runtime DLL beside them.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>" CACHE STRING "" FORCE)
else()
    target_compile_options(korvel_options INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${KORVEL_WERROR}>:-Werror>)
endif()

if(WIN32)
    # The SDK's min and max macros would break std::min and std::max.
    target_compile_definitions(korvel_options INTERFACE NOMINMAX)
    # Every notice open holds a frame of the one thread's stack; the program's
    # bound on open notices was measured with a 2 MiB reserve, mingw-w64's
    # default and twice MSVC's, so every toolchain links with it.
    if(MSVC)
        target_link_options(korvel_options INTERFACE /STACK:2097152)
    else()
        target_link_options(korvel_options INTERFACE -Wl,--stack,2097152)
    endif()
endif()

if(MINGW)
    # Link the compiler runtime in, so that only system DLLs are imported.
    target_link_options(korvel_options INTERFACE -static -static-libgcc -static-libstdc++)
    # Reproducible executables: the PE header's time stamp stays 0, and no
    # path of the machine that built them ends up inside.
    target_link_options(korvel_options INTERFACE LINKER:--no-insert-timestamp)
    # What the platform's own linker gives by default, stated rather than left
    # to the binutils version: a base address that the loader may randomise
    # (ld keeps the relocations for it), across the whole 64-bit space on
    # x86_64; no code run from data; and, for programs, no terminal-server
    # compatibility layer.
    target_link_options(korvel_options INTERFACE LINKER:--dynamicbase LINKER:--nxcompat
        "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--tsaware>")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        target_link_options(korvel_options INTERFACE LINKER:--high-entropy-va)
    endif()
    # The oldest Windows the header names, the same whichever linker made the
    # program: ld's own values (4.0; for the subsystem 5.2, the first 64-bit
    # Windows, at x86_64), where lld would write 6.0. A subsystem version of
    # 6.0 or more also gives the program's windows wider frames.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(subsystem_version 5 2)
    else()
        set(subsystem_version 4 0)
    endif()
    list(GET subsystem_version 0 major)
    list(GET subsystem_version 1 minor)
    target_link_options(korvel_options INTERFACE
        LINKER:--major-os-version=4 LINKER:--minor-os-version=0
        LINKER:--major-subsystem-version=${major} LINKER:--minor-subsystem-version=${minor})
    # No debug directory: lld writes one, a CodeView entry in a .buildid
    # section that strip keeps, whenever it links in DWARF (the mingw-w64
    # runtime's) or is asked for a build id; ld writes none. A release build
    # carries no debug information anyway.
    target_link_options(korvel_options INTERFACE LINKER:--build-id=none
        "$<$<CONFIG:Release,MinSizeRel>:LINKER:--strip-debug>")
endif()
if(NOT MSVC)
    target_compile_options(korvel_options INTERFACE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

if(KORVEL_SANITIZE AND NOT MSVC)
    target_compile_options(korvel_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(korvel_options INTERFACE -fsanitize=address,undefined)
endif()
