#!/usr/bin/env bash
# Builds korvel.exe (64-bit) and starts it under Wine, in a prefix of its own,
# on the user's display.
set -euo pipefail
source "$(dirname "$0")/common.sh"

korvel_packages
if ! korvel_have_display; then
    korvel_log "no display${DISPLAY:+ at $DISPLAY}: run this from a desktop session, or on a virtual one:"
    korvel_log "    xvfb-run -s '-screen 0 1280x1024x24' $0"
    exit 1
fi
korvel_lock wine-run
trap korvel_cleanup EXIT
korvel_prefix "$KORVEL_BUILD/wine-run"

# The tree is locked only while it builds: the program runs from a copy, so a
# test run can rebuild the tree while it is open.
korvel_lock x86_64
korvel_configure "$KORVEL_BUILD/x86_64" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchain-x86_64-w64-mingw32.cmake"
cmake --build "$KORVEL_BUILD/x86_64" --target korvel
# korvel.ico is looked up in the working directory.
korvel_icon "$KORVEL_BUILD/run" "$KORVEL_BUILD/x86_64"
cp "$KORVEL_BUILD/x86_64/bin/korvel.exe" "$KORVEL_BUILD/run/korvel.exe"
korvel_unlock x86_64

cd "$KORVEL_BUILD/run"
korvel_wine korvel.exe
