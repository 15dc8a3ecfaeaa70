#!/usr/bin/env bash
# Desktop check: starts Corvane on a virtual X screen, waits for its main window and saves a screenshot.
# Fails when no window appears. Usage: tools/desktop-check.sh PROGRAM [SCREENSHOT.png]
# With xdotool at hand it then opens the title bar's menu and its "Language" items and saves a second
# screenshot beside the first ("-menu" before ".png"), and then starts Corvane once in English, Simplified
# Chinese and Spanish and saves a screenshot of every tab ("-en-1" .. "-es-4" before ".png").
# Inside: run by xvfb-run with CORVANE_CHECK_INNER=1.
set -euo pipefail

program=${1:?program path}
shot=${2:-corvane-screenshot.png}

if [ "${CORVANE_CHECK_INNER:-}" != 1 ]; then
    command -v xvfb-run >/dev/null || { echo "desktop check: xvfb-run is missing" >&2; exit 1; }
    CORVANE_CHECK_INNER=1 exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$program" "$shot"
fi

# The program keeps its state beside itself: each run gets a copy in a folder of its own.
work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM
# A sanitizer build: the keyboard library of X reads strings past their end in its own code.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

# start FOLDER [LOCALE]: a fresh copy of Corvane in FOLDER (under that locale), up to its mapped window;
# sets pid, left, top, width and height.
start() {
    local folder=$1 locale=${2:-}
    mkdir -p "$folder"
    cp "$program" "$folder/corvane"
    # The thumbnail pictures that the build puts beside the program.
    if [ -d "$(dirname "$program")/logo" ]; then cp -r "$(dirname "$program")/logo" "$folder/logo"; fi
    if [ -n "$locale" ]; then
        LC_ALL=$locale LANG=$locale LANGUAGE= "$folder/corvane" >"$folder/out.txt" 2>&1 &
    else
        "$folder/corvane" >"$folder/out.txt" 2>&1 &
    fi
    pid=$!
    local found=
    for _ in $(seq 1 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "desktop check: corvane ended before its window appeared" >&2
            cat "$folder/out.txt" >&2
            exit 1
        fi
        # A mapped top-level window.
        if xwininfo -root -children 2>/dev/null | grep -q '"Dravik"' &&
            xwininfo -name Dravik 2>/dev/null | grep -q 'Map State: IsViewable'; then
            found=1
            break
        fi
        sleep 0.2
    done
    if [ -z "$found" ]; then
        echo "desktop check: no Corvane window within 20 s" >&2
        cat "$folder/out.txt" >&2
        exit 1
    fi
    width=$(xwininfo -name Dravik | awk '/Width:/ {print $2}')
    height=$(xwininfo -name Dravik | awk '/Height:/ {print $2}')
    eval "$(xwininfo -name Dravik | awk '/Absolute upper-left X:/ {print "left=" $4} /Absolute upper-left Y:/ {print "top=" $4}')"
    sleep 1 # let the first paint finish
}

stop() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    # The next window must be the next program's.
    for _ in $(seq 1 50); do
        xwininfo -root -children 2>/dev/null | grep -q '"Dravik"' || break
        sleep 0.1
    done
}

start "$work/first"
if [ "$width" -lt 900 ] || [ "$height" -lt 600 ]; then
    echo "desktop check: window is only ${width}x${height}" >&2
    exit 1
fi
import -window root "$shot"
echo "desktop check: window ${width}x${height}, screenshot in $shot"

command -v xdotool >/dev/null || exit 0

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
xdotool key Escape key Escape
stop

# Every tab in each language; the language follows the locale while none is chosen in the settings.
# The tabs are 89 px wide at a pitch of 94 px, from 6 px inside the frame, 29 px high below the title.
for lang in en:en_US.UTF-8 zh:zh_CN.UTF-8 es:es_ES.UTF-8; do
    tag=${lang%%:*}
    start "$work/$tag" "${lang#*:}"
    for tab in 1 2 3 4; do
        xdotool mousemove $((left + 6 + (tab - 1) * 94 + 44)) $((top + 41)) click 1
        sleep 0.8
        tabshot="${shot%.png}-$tag-$tab.png"
        import -window root "$tabshot"
    done
    echo "desktop check: $tag tabs in ${shot%.png}-$tag-1.png .. -$tag-4.png"
    stop
done
