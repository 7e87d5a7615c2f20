# korvel_delay_load(TARGET DLL FUNCTION...)
#
# Links TARGET against DLL so that the DLL is loaded when one of its functions
# is first called, not at start-up. The code still calls the functions by
# their ordinary declarations. With mingw-w64 the import library comes from
# dlltool; with MSVC the linker does it.

function(korvel_delay_load target dll)
    set(functions ${ARGN})
    if(MSVC)
        target_link_libraries(${target} PRIVATE ${dll} delayimp)
        target_link_options(${target} PRIVATE /DELAYLOAD:${dll}.dll)
    elseif(MINGW)
        find_program(KORVEL_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${_CMAKE_TOOLCHAIN_PREFIX}dlltool dlltool
            REQUIRED)
        set(def "${CMAKE_CURRENT_BINARY_DIR}/${dll}_delay.def")
        set(lib "${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a")
        set(kill_at)
        set(content "LIBRARY ${dll}.dll\nEXPORTS\n")
        foreach(f IN LISTS functions)
            string(APPEND content "${f}\n")
        endforeach()
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            # stdcall names carry their argument size (Name@4); -k drops it from the DLL side.
            set(kill_at -k)
        endif()
        file(WRITE "${def}" "${content}")
        # Relative names: dlltool names the library's symbols after the path it
        # is given, which would put the build folder into the program.
        add_custom_command(OUTPUT "${lib}"
            COMMAND "${KORVEL_DLLTOOL}" ${kill_at} --input-def ${dll}_delay.def
                --output-delaylib lib${dll}_delay.a
            WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
            DEPENDS "${def}"
            COMMENT "Delay-load import library for ${dll}.dll")
        add_custom_target(${target}_${dll}_delay DEPENDS "${lib}")
        add_dependencies(${target} ${target}_${dll}_delay)
        target_link_libraries(${target} PRIVATE "${lib}")
        # ld drops the stubs' code as it drops ordinary import thunks when only
        # the __imp_ pointers are used; on i686 the delay pointers start out
        # aimed at that code, so keep it.
        set(symbol_prefix "")
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(symbol_prefix "_")
        endif()
        foreach(f IN LISTS functions)
            target_link_options(${target} PRIVATE "LINKER:-u,${symbol_prefix}${f}")
        endforeach()
    else()
        target_link_libraries(${target} PRIVATE ${dll})
    endif()
endfunction()
