#!/usr/bin/env bash
# Builds everything and runs every test: the 64- and 32-bit Windows builds
# under Wine (in a private prefix and a private Xvfb) and the native core
# build under AddressSanitizer and UBSan.
set -euo pipefail
source "$(dirname "$0")/common.sh"

korvel_packages
# The tests run the programs of these trees inside this prefix: nobody else
# may rebuild or stop them meanwhile.
for lock in x86_64 i686 native wine; do
    korvel_lock "$lock"
done
trap korvel_cleanup EXIT
korvel_prefix "$KORVEL_BUILD/wine" desktop
korvel_display
korvel_wine_up

korvel_configure "$KORVEL_BUILD/x86_64" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchain-x86_64-w64-mingw32.cmake"
korvel_configure "$KORVEL_BUILD/i686" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchain-i686-w64-mingw32.cmake"
korvel_configure "$KORVEL_BUILD/native" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON

for dir in x86_64 i686 native; do
    korvel_log "building $dir"
    cmake --build "$KORVEL_BUILD/$dir"
done

# The release files, for the tests that install and start them as a user would.
"$KORVEL_ROOT/scripts/package.sh" "$KORVEL_BUILD/packages" "$KORVEL_BUILD/x86_64" \
    "$KORVEL_BUILD/i686"

korvel_wine_keep "$KORVEL_BUILD/x86_64/bin/korvel_desktop_keeper.exe"

# One CTest run over the three builds, so that one summary closes it.
cat >"$KORVEL_BUILD/CTestTestfile.cmake" <<CTEST
subdirs("x86_64" "i686" "native")
CTEST

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$KORVEL_BUILD" --output-on-failure --timeout 600 -j "$jobs" "$@"
