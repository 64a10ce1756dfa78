#!/bin/sh
# Screenshots of the main window, the progress window and the production
# window for the README, taken on a virtual X display the size of a shop
# laptop (1366x768) with a window manager, so the pictures show the title bar
# as a desktop does: docs/main-window.png, docs/progress-window.png,
# docs/production.png, docs/production-lanes.png.
#
#   scripts/screenshots.sh [BUILD_DIR]      (default: build)
#
# Needs Xvfb, xwininfo, openbox and ImageMagick's import
# (apt-get install -y xvfb x11-utils openbox imagemagick).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-"$ROOT/build"}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
TAVOK="$BUILD/src/tavok"
TAVOKCTL="$BUILD/src/tavokctl"
OUT="$ROOT/docs"
DISPLAY_NUM=${SCREENSHOT_DISPLAY:-:97}

for tool in Xvfb xwininfo openbox import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "screenshots.sh: $tool is missing (apt-get install -y xvfb x11-utils openbox imagemagick)" >&2; exit 1; }
done
for program in "$TAVOK" "$TAVOKCTL"; do
    [ -x "$program" ] || { echo "screenshots.sh: $program not built" >&2; exit 1; }
done
# The build tree's sample restaurant makes it the working folder: nothing is
# written into the user's home.
[ -d "$BUILD/src/TXT" ] || { echo "screenshots.sh: no sample restaurant in $BUILD/src (cmake --build $BUILD --target sample_data)" >&2; exit 1; }
mkdir -p "$OUT"

Xvfb "$DISPLAY_NUM" -screen 0 1366x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
APP=""
WM=""
WMHOME=""
WORK=""
HANDSETS=""
PULLED=""
cleanup() {
    [ -n "$APP" ] && kill "$APP" 2>/dev/null || true
    [ -n "$HANDSETS" ] && kill "$HANDSETS" 2>/dev/null || true
    [ -n "$PULLED" ] && kill "$PULLED" 2>/dev/null || true
    [ -n "$WM" ] && kill "$WM" 2>/dev/null || true
    kill "$XVFB" 2>/dev/null || true
    [ -z "$WMHOME" ] || rm -rf "$WMHOME"
    [ -z "$WORK" ] || rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
export DISPLAY="$DISPLAY_NUM"
export QT_QPA_PLATFORM=xcb
i=0
until xwininfo -root >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
# A window manager draws the title bars; its own menus and settings stay out
# of the user's home.
WMHOME=$(mktemp -d)
HOME="$WMHOME" XDG_CONFIG_HOME="$WMHOME" openbox >/dev/null 2>&1 &
WM=$!
sleep 1

# The window id of the first top-level window whose name matches $1.
window_id() {
    xwininfo -root -tree | grep -F "$1" | head -n 1 | awk '{print $1}'
}
wait_window() {
    i=0
    while :; do
        id=$(window_id "$1")
        [ -n "$id" ] && { echo "$id"; return 0; }
        i=$((i + 1)); [ $i -gt 100 ] && return 1
        sleep 0.1
    done
}

# Main window: started as a newcomer would, with the virtual handset.
"$TAVOK" --device virtual &
APP=$!
MAIN=$(wait_window "点菜器管理软件") || { echo "screenshots.sh: main window did not appear" >&2; exit 1; }
sleep 2  # the presence watch turns the title to connected
import -frame -window "$MAIN" "$OUT/main-window.png"
kill "$APP"; wait "$APP" 2>/dev/null || true; APP=""

# Progress window: the same program with a sample transfer shown.
TAVOK_SCREENSHOT_DEMO=1 "$TAVOK" --device virtual &
APP=$!
wait_window "点菜器管理软件" >/dev/null
sleep 2
PROGRESS=$(wait_window "TAVOK 进度" || true)
if [ -z "$PROGRESS" ]; then
    echo "screenshots.sh: progress window not found" >&2; exit 1
fi
import -frame -window "$PROGRESS" "$OUT/progress-window.png"
kill "$APP"; wait "$APP" 2>/dev/null || true; APP=""

# Production window: three handsets of a batch on the virtual handset, in a
# throw-away working folder with the sample restaurant and a registry of its
# own (the numbers, the recipe and the production log go there).
WORK=$(mktemp -d)
cp -r "$BUILD/src/TXT" "$WORK/"
"$TAVOKCTL" --folder "$WORK" registry init >/dev/null
TAVOK_SCREENSHOT_DEMO=2 "$TAVOK" --device virtual --folder "$WORK" &
APP=$!
PRODUCTION=$(wait_window "生产模式") || { echo "screenshots.sh: production window did not appear" >&2; exit 1; }
# Done when the log holds its header and three handsets.
i=0
until [ -f "$WORK/production-log.csv" ] && [ "$(wc -l <"$WORK/production-log.csv")" -ge 4 ]; do
    i=$((i + 1)); [ $i -gt 600 ] && { echo "screenshots.sh: the production run did not finish" >&2; exit 1; }
    sleep 0.1
done
sleep 1
import -frame -window "$PRODUCTION" "$OUT/production.png"
kill "$APP"; wait "$APP" 2>/dev/null || true; APP=""

# Production with lanes: four host units on sockets, one handset each; the
# fourth is pulled in the middle of its first table and its lane alone
# fails.
rm -rf "$WORK"
WORK=$(mktemp -d)
cp -r "$BUILD/src/TXT" "$WORK/"
"$TAVOKCTL" --folder "$WORK" registry init >/dev/null
"$BUILD/src/tavok-handset" --quiet --listen "$WORK/unit1.sock" --listen "$WORK/unit2.sock" --listen "$WORK/unit3.sock" &
HANDSETS=$!
"$BUILD/src/tavok-handset" --quiet --listen "$WORK/unit4.sock" --hang-up C1:3 &
PULLED=$!
sleep 1
TAVOK_SCREENSHOT_DEMO=3 "$TAVOK" --folder "$WORK" --device "socket:$WORK/unit1.sock" --device "socket:$WORK/unit2.sock" \
    --device "socket:$WORK/unit3.sock" --device "socket:$WORK/unit4.sock" &
APP=$!
LANES=$(wait_window "生产模式") || { echo "screenshots.sh: production window with lanes did not appear" >&2; exit 1; }
i=0
until [ -f "$WORK/production-log.csv" ] && [ "$(wc -l <"$WORK/production-log.csv")" -ge 5 ]; do
    i=$((i + 1)); [ $i -gt 600 ] && { echo "screenshots.sh: the lanes did not finish" >&2; exit 1; }
    sleep 0.1
done
sleep 1
import -frame -window "$LANES" "$OUT/production-lanes.png"
kill "$HANDSETS" "$PULLED" 2>/dev/null || true
echo "wrote $OUT/main-window.png $OUT/progress-window.png $OUT/production.png $OUT/production-lanes.png"
