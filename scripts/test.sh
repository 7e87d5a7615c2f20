#!/usr/bin/env bash
# Builds everything and runs every test: the 64- and 32-bit Windows builds
# under Wine (in a private prefix and a private Xvfb) and the native core
# build under AddressSanitizer and UBSan.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

korvel_packages "${KORVEL_TEST_PACKAGES[@]}"
korvel_locale "$KORVEL_TEST_LOCALE"
# The tests run the programs of these trees inside this prefix: nobody else
# may rebuild or stop them meanwhile.
korvel_lock x86_64 i686 native wine

for arch in x86_64 i686; do
    korvel_configure_windows "$KORVEL_BUILD/$arch" "$arch"
done
korvel_configure "$KORVEL_BUILD/native" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON
for dir in x86_64 i686 native; do
    korvel_build "$KORVEL_BUILD/$dir"
done

# The release files, for the tests that install and start them as a user would.
korvel_quietly packages "$KORVEL_LIB/package.sh" "$KORVEL_BUILD/packages" "$KORVEL_BUILD/x86_64" \
    "$KORVEL_BUILD/i686"

korvel_wine_session "$KORVEL_BUILD/wine" private "$KORVEL_BUILD/x86_64/bin/korvel_desktop_keeper.exe"

# One CTest run over the three builds, so that one summary closes it.
cat >"$KORVEL_BUILD/CTestTestfile.cmake" <<CTEST
subdirs("x86_64" "i686" "native")
CTEST

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# This script holds the locks; what the tests start must not.
korvel_unlocked ctest --test-dir "$KORVEL_BUILD" --output-on-failure --timeout 600 -j "$jobs" "$@"
