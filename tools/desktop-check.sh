#!/usr/bin/env bash
# Desktop check: starts Corvane on a virtual X screen, waits for its main window and saves a screenshot.
# Fails when no window appears. Usage: tools/desktop-check.sh PROGRAM [SCREENSHOT.png]
# With xdotool at hand it then opens the title bar's menu and its "Language" items and saves a second
# screenshot beside the first ("-menu" before ".png").
# Inside: run by xvfb-run with CORVANE_CHECK_INNER=1.
set -euo pipefail

program=${1:?program path}
shot=${2:-corvane-screenshot.png}

if [ "${CORVANE_CHECK_INNER:-}" != 1 ]; then
    command -v xvfb-run >/dev/null || { echo "desktop check: xvfb-run is missing" >&2; exit 1; }
    CORVANE_CHECK_INNER=1 exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$program" "$shot"
fi

# The program keeps its state beside itself: run a copy in a folder of its own.
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$program" "$work/corvane"
# The thumbnail pictures that the build puts beside the program.
if [ -d "$(dirname "$program")/logo" ]; then cp -r "$(dirname "$program")/logo" "$work/logo"; fi
unset QT_QPA_PLATFORM
# A sanitizer build: the keyboard library of X reads strings past their end in its own code.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$work/corvane" >"$work/out.txt" 2>&1 &
pid=$!

found=
for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "desktop check: corvane ended before its window appeared" >&2
        cat "$work/out.txt" >&2
        exit 1
    fi
    # A mapped top-level window of at least 900 x 700 pixels.
    if xwininfo -root -children 2>/dev/null | grep -q '"Dravik"' &&
        xwininfo -name Dravik 2>/dev/null | grep -q 'Map State: IsViewable'; then
        found=1
        break
    fi
    sleep 0.2
done
if [ -z "$found" ]; then
    echo "desktop check: no Corvane window within 20 s" >&2
    cat "$work/out.txt" >&2
    exit 1
fi
width=$(xwininfo -name Dravik | awk '/Width:/ {print $2}')
height=$(xwininfo -name Dravik | awk '/Height:/ {print $2}')
if [ "$width" -lt 900 ] || [ "$height" -lt 600 ]; then
    echo "desktop check: window is only ${width}x${height}" >&2
    exit 1
fi
sleep 1 # let the first paint finish
import -window root "$shot"
echo "desktop check: window ${width}x${height}, screenshot in $shot"

if command -v xdotool >/dev/null; then
    eval "$(xwininfo -name Dravik | awk '/Absolute upper-left X:/ {print "left=" $4} /Absolute upper-left Y:/ {print "top=" $4}')"
    # The menu button: 26 x 17 at the title bar's right end, 6 px frame and 67 px from the right edge.
    bx=$((left + width - 6 - 67 - 13))
    by=$((top + 10))
    xdotool mousemove "$bx" "$by" click 1
    sleep 0.5
    # The menu opens at the cursor moved by (-100, +20); "Language" is its fourth item, about 19 px each.
    xdotool mousemove $((bx - 100 + 40)) $((by + 20 + 2 + 3 * 19 + 9))
    sleep 0.8
    menushot="${shot%.png}-menu.png"
    import -window root "$menushot"
    echo "desktop check: menu screenshot in $menushot"
fi
