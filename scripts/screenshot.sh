#!/usr/bin/env bash
# Makes docs/korvel.png: the main window with its File menu open, in a private
# Xvfb and a Wine virtual desktop.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

korvel_packages xdotool
korvel_lock wine-shot
korvel_program_in "$KORVEL_BUILD/shot"
korvel_wine_session "$KORVEL_BUILD/wine-shot" private "$KORVEL_BUILD/keepers/shot.exe"

cd "$KORVEL_BUILD/shot"
korvel_wine korvel.exe &
korvel=$!

# Wait for Wine's desktop window, then for the program to draw into it.
for _ in $(seq 100); do
    xdotool search --name 'KORVEL' >/dev/null 2>&1 && break
    sleep 0.2
done
sleep 2
xdotool key alt+f
sleep 1
mkdir -p "$KORVEL_ROOT/docs"
import -window root -crop 640x480+0+0 +repage "$KORVEL_ROOT/docs/korvel.png"
kill "$korvel" 2>/dev/null || true
korvel_log "wrote docs/korvel.png"
