#!/usr/bin/env bash
# Builds korvel.exe (64-bit) and starts it under Wine, in a prefix of its own,
# on the user's display.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

# shellcheck disable=SC2119 # the project's packages alone
korvel_packages
if ! korvel_have_display; then
    korvel_log "no display${DISPLAY:+ at $DISPLAY}: run this from a desktop session, or on a virtual one:"
    korvel_log "    xvfb-run -s '-screen 0 1280x1024x24' $0"
    exit 1
fi
korvel_lock wine-run
korvel_program_in "$KORVEL_BUILD/run"
korvel_wine_session "$KORVEL_BUILD/wine-run" user "$KORVEL_BUILD/keepers/run.exe"
cd "$KORVEL_BUILD/run"
korvel_wine korvel.exe
