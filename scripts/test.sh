#!/usr/bin/env bash
# Builds everything and runs every test: the 64- and 32-bit Windows builds
# under Wine (in a private prefix and a private Xvfb) and the native core
# build under AddressSanitizer and UBSan. KORVEL_TOOLCHAIN=clang builds and
# tests all of it with clang and lld instead of GCC, in trees of their own.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

toolchain=$(korvel_toolchain)
packages=("${KORVEL_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}")
[ "$toolchain" = clang ] && packages+=("${KORVEL_CLANG_PACKAGES[@]}")
# What this release's archive lacks (Wine, on Debian testing today) is said
# once everything that can be built without it has been.
korvel_install_available "${packages[@]}"
unavailable=("${KORVEL_UNAVAILABLE[@]}")

# The tests run the programs of these trees inside this prefix: nobody else
# may rebuild or stop them meanwhile.
for lock in x86_64 i686 native wine; do
    korvel_lock "$(korvel_tree_name "$lock")"
done

trees=()
for arch in x86_64 i686; do
    korvel_configure_windows "$(korvel_tree "$arch")" "$arch"
    trees+=("$(korvel_tree_name "$arch")")
done
korvel_configure_native "$(korvel_tree native)"
trees+=("$(korvel_tree_name native)")
for dir in "${trees[@]}"; do
    korvel_build "$KORVEL_BUILD/$dir"
done
if [ ${#unavailable[@]} -ne 0 ]; then
    KORVEL_UNAVAILABLE=("${unavailable[@]}")
    korvel_unavailable
    exit 1
fi
korvel_locale "$KORVEL_TEST_LOCALE"

# The release files, for the tests that install and start them as a user would.
korvel_quietly "$(korvel_tree_name packages)" "$KORVEL_LIB/package.sh" "$(korvel_tree packages)" \
    "$(korvel_tree x86_64)" "$(korvel_tree i686)"

korvel_wine_session "$(korvel_tree wine)" private \
    "$(korvel_tree x86_64)/bin/korvel_desktop_keeper.exe"

# One CTest run over the three builds, so that one summary closes it.
suite=$(korvel_tree suite)
mkdir -p "$suite"
printf 'subdirs(%s)\n' "$(printf '"../%s" ' "${trees[@]}")" >"$suite/CTestTestfile.cmake"

# The entries that make Debian roots (label root: as root, with the network,
# for minutes) run only when a -L of the command line asks for that label;
# otherwise they are shown as not run.
args=("$@")
for i in "${!args[@]}"; do
    case ${args[i]} in
        -L | --label-regex)
            [[ root =~ ${args[i + 1]:-} ]] && export KORVEL_REFERENCE_TESTS=1
            ;;
    esac
done

# The tests mostly wait on Wine: two for each core keep a small machine busy
# (on two cores CTest took 189 s, against 214 s with one each), and past
# eight the tests that share the prefix's one Wine server only slow each
# other down (on 15 cores 139 s at 16 against 143 s at 8, the slowest entry
# 91 s against 77 s).
jobs=$(($(nproc) * 2))
[ "$jobs" -gt 8 ] && jobs=8
# This script holds the locks; what the tests start must not.
korvel_unlocked ctest --test-dir "$suite" --output-on-failure -j "$jobs" "$@"
