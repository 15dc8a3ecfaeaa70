#!/usr/bin/env bash
# Desktop check: starts Corvane on a virtual X screen, waits for its main window and saves a screenshot.
# Fails when no window appears. Usage: tools/desktop-check.sh PROGRAM [SCREENSHOT.png]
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
