# Signed releases (run-signing-test): Release.Signing.Setup signs a release
# with a throwaway key and rebuilds it without the key from the published
# signatures, and the Release.Signing entries check them; the signed installer
# is installed under Wine at each width.
# Included by CMakeLists.txt, whose arch and prefix_kind it uses.

# release.sh builds the signed release with GCC, whichever compiler built this
# tree: in a clang tree these tests would only repeat GCC's trees' tests, with
# two more release builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
endif()

get_filename_component(default_signed "${PROJECT_BINARY_DIR}/../signed" ABSOLUTE)
set(KORVEL_SIGNED_RELEASE "${default_signed}" CACHE PATH
    "Where Release.Signing.Setup makes the signed release that the signing tests check")
set(signing_driver ${CMAKE_CURRENT_SOURCE_DIR}/run-signing-test)
set(signed_installer_driver ${CMAKE_CURRENT_SOURCE_DIR}/run-signed-installer-test)
set(interrupt_driver ${CMAKE_CURRENT_SOURCE_DIR}/run-interrupt-test)

# Once for both widths: they build both themselves. What is made once (the
# keys, the signed release, the release attached without the key) is the
# fixture of the entries that check it, side by side, each in a copy of the
# sources of its own.
if(arch STREQUAL "x86_64")
    set(signing_arguments ${PROJECT_SOURCE_DIR} ${KORVEL_SIGNED_RELEASE} ${PROJECT_VERSION})
    add_test(NAME Release.Signing.Setup COMMAND ${signing_driver} setup ${signing_arguments})
    add_test(NAME Release.Signing.Cleanup COMMAND ${signing_driver} cleanup ${signing_arguments})
    set_tests_properties(Release.Signing.Setup PROPERTIES FIXTURES_SETUP korvel_signed_release)
    set_tests_properties(Release.Signing.Cleanup PROPERTIES FIXTURES_CLEANUP korvel_signed_release)
    foreach(entry Files Signatures Published Keys Secrets)
        string(TOLOWER ${entry} mode)
        add_test(NAME Release.Signing.${entry} COMMAND ${signing_driver} ${mode} ${signing_arguments})
        set_tests_properties(Release.Signing.${entry} PROPERTIES
            FIXTURES_REQUIRED korvel_signed_release)
    endforeach()
    # A few times their slowest runs on two cores beside other suites.
    set_tests_properties(Release.Signing.Setup Release.Signing.Signatures
        Release.Signing.Published PROPERTIES TIMEOUT 240)
    set_tests_properties(Release.Signing.Keys Release.Signing.Secrets PROPERTIES TIMEOUT 180)
    set_tests_properties(Release.Signing.Files Release.Signing.Cleanup PROPERTIES TIMEOUT 60)
    # Signals at five moments of a signed release, here and (chosen by the
    # label root, as root) through the reference root.
    foreach(where here root)
        add_test(NAME Release.Interrupted.${where}
            COMMAND ${interrupt_driver} ${where} ${PROJECT_SOURCE_DIR}
                ${PROJECT_BINARY_DIR}/interrupted-${where})
        set_tests_properties(Release.Interrupted.${where} PROPERTIES SKIP_RETURN_CODE 77)
    endforeach()
    # A few times their slowest runs on a busy machine (35 s here; 55 s through
    # the root, and 30 s more when it makes the root).
    set_tests_properties(Release.Interrupted.here PROPERTIES TIMEOUT 400)
    # It looks for whatever runs in the checkout's reference root, which
    # Release.SavedPackages.root also builds in.
    set_tests_properties(Release.Interrupted.root PROPERTIES TIMEOUT 900
        RESOURCE_LOCK korvel_reference_root)
endif()

add_executable(korvel_signed_install_tests release.cpp signed_install_test.cpp)
target_link_libraries(korvel_signed_install_tests PRIVATE korvel_harness GTest::gtest_main
    ole32 uuid shell32 advapi32 version)
add_dependencies(korvel_signed_install_tests korvel_probe korvel_desktop_keeper)

add_test(NAME ${arch}.Release.Signed.Installer.${prefix_kind}
    COMMAND ${signed_installer_driver} ${prefix_kind} ${PROJECT_SOURCE_DIR} ${KORVEL_SIGNED_RELEASE}
        ${PROJECT_VERSION} ${PROJECT_BINARY_DIR} ${arch}
        $<TARGET_FILE:korvel_signed_install_tests>)
# Its own prefix, made afresh each run: 14 to 20 s on an idle machine.
set_tests_properties(${arch}.Release.Signed.Installer.${prefix_kind} PROPERTIES TIMEOUT 300
    LABELS installer FIXTURES_REQUIRED korvel_signed_release)
