#!/usr/bin/env bash
# The long fuzz and soak runs of korvel.exe: every command identifier amid a
# storm of messages, ten thousand stacked notices, damaged icon files, random
# firmware names, then minutes of mixed use, for both Windows widths under
# Wine in a prefix of its own. Prints the figures of each run (messages
# posted, deepest stack of notices, files tried, handles, GDI and USER objects
# and memory before and after) and fails on a crash, a hang, a leak beyond the
# driver's stated bounds, or any file written into a working directory.
#
# Usage: scripts/soak.sh [minutes]   (minutes of mixed use per width, 3 by default)
#        further arguments go to the driver: --icons N, --names N, --seed S
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

minutes=${1:-3}
[ $# -gt 0 ] && shift

# shellcheck disable=SC2119 # the project's packages alone
korvel_packages
# It runs the programs of both trees: nobody may rebuild them meanwhile.
korvel_lock "$(korvel_tree_name x86_64)" "$(korvel_tree_name i686)" wine-soak
for arch in x86_64 i686; do
    korvel_configure_windows "$(korvel_tree "$arch")" "$arch"
    korvel_build "$(korvel_tree "$arch")" korvel korvel_probe korvel_soak korvel_desktop_keeper
done
# Its own prefix: minutes of windows and dialogs disturb no other run, and
# stopping its server at the end stops nobody else's.
korvel_wine_session "$KORVEL_BUILD/wine-soak" private \
    "$(korvel_tree x86_64)/bin/korvel_desktop_keeper.exe"

# The driver ends itself when it overruns; this bound catches a driver that
# cannot, with room for the fuzz, icon and name runs beside the soak.
bound=$(awk "BEGIN { printf \"%d\", ($minutes + 45) * 60 }")
failed=()
for arch in x86_64 i686; do
    korvel_log "soak $arch: $minutes min of mixed use, after the fuzz runs"
    if ! timeout --kill-after=30 "$bound" \
        "${KORVEL_WINE[@]}" "$(korvel_tree "$arch")/bin/korvel_soak.exe" --minutes "$minutes" "$@"; then
        failed+=("$arch")
    fi
    echo
done

if [ ${#failed[@]} -gt 0 ]; then
    korvel_log "soak failed for: ${failed[*]}"
    exit 1
fi
korvel_log "soak passed for x86_64 and i686"
