#!/usr/bin/env bash
# Builds korvel.exe (64-bit) and starts it under Wine, in the build's own prefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ -z "${DISPLAY:-}" ]; then
    korvel_log "no display: run this from a desktop session, or with a virtual one:"
    korvel_log "    xvfb-run -s '-screen 0 1280x1024x24' $0"
    exit 1
fi
korvel_packages
korvel_have_display || { korvel_log "cannot open display $DISPLAY"; exit 1; }
trap korvel_cleanup EXIT
korvel_prefix "$KORVEL_BUILD/wine-run"

korvel_configure "$KORVEL_BUILD/x86_64" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchain-x86_64-w64-mingw32.cmake"
cmake --build "$KORVEL_BUILD/x86_64" --target korvel

# korvel.ico is looked up in the working directory.
korvel_icon "$KORVEL_BUILD/run" "$KORVEL_BUILD/x86_64"
cd "$KORVEL_BUILD/run"
korvel_wine "$KORVEL_BUILD/x86_64/bin/korvel.exe"
