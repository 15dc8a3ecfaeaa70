#!/usr/bin/env bash
# Installer check: Hollin on a virtual X screen, run as a new user would in a temporary home: it waits for the
# device, the user skips the wait, confirms the notice, the installation ends with "Load Dravik now!", and the
# button starts the installed Corvane. Screenshots of each step are saved as <prefix>-<step>.png.
# Usage: tools/installer-check.sh HOLLIN SCREENSHOT-PREFIX
# Inside: run by xvfb-run with CORVANE_CHECK_INNER=1.
set -euo pipefail

program=${1:?hollin path}
prefix=${2:-hollin}

if [ "${CORVANE_CHECK_INNER:-}" != 1 ]; then
    command -v xvfb-run >/dev/null || { echo "installer check: xvfb-run is missing" >&2; exit 1; }
    # -noreset: the installer ends as the program it started connects; an X server resets when its
    # last client leaves and refuses connections meanwhile, which a desktop with a window manager never does.
    CORVANE_CHECK_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" "$program" "$prefix"
fi

home=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/app" "$home/.config" "$home/run" "$home/system"
chmod 700 "$home/run"
cp "$program" "$home/app/hollin"
printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\n' >"$home/.config/user-dirs.dirs"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
export CORVANE_SYSTEM_CONFIG=$home/system CORVANE_SYS_ROOT=$home/no-devices
# No update server: the check goes on to the device wait at once.
export CORVANE_UPDATE_URL=http://127.0.0.1:9
# A sanitizer build: the keyboard library of X reads strings past their end in its own code.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:strict_string_checks=0"
unset QT_QPA_PLATFORM LC_ALL LANGUAGE
export LANG=C.UTF-8

fail() {
    echo "installer check: $*" >&2
    cat "$home/out.txt" >&2 || true
    exit 1
}
# Waits up to 30 s for a command to succeed.
until_ok() {
    for _ in $(seq 1 150); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.2
    done
    return 1
}

"$home/app/hollin" >"$home/out.txt" 2>&1 &
hollin=$!
pids+=("$hollin")
until_ok xdotool search --onlyvisible --name '^Install Dravik$' || fail "no installer window"
wid=$(xdotool search --onlyvisible --name '^Install Dravik$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
until_ok test -e "$home/run/setuplaser.lock" || fail "no single-instance lock"
sleep 1.5 # only for the screenshot: the update check against a closed port, then the label's redraw
import -window root "$prefix-1-waiting.png"

# "Skip Driver Install" (left 264, top 152 in the white panel, 2 px in from the window's edge).
xdotool mousemove $((X + 2 + 264 + 70)) $((Y + 152 + 6)) click 1
until_ok xdotool search --onlyvisible --name '^Notice$' || fail "no notice after the skip"
import -window root "$prefix-2-notice.png"
xdotool key Return

until_ok grep -q 'CorvaneOEM=dword:0' "$home/.config/corvane/registry.ini" || fail "the installation did not finish"
sleep 0.5 # the status label is redrawn at most 300 ms after a change
import -window root "$prefix-3-finished.png"
for file in .local/share/TarnelLaser/corvane .local/share/applications/Dravik/Dravik.desktop Desktop/Dravik.desktop; do
    [ -x "$home/$file" ] || fail "$file is missing"
done

# "Load Dravik now!" starts the installed program and ends the installer.
xdotool mousemove $((X + 41 + 150)) $((Y + 174 + 16 + 16)) click 1
until_ok xdotool search --onlyvisible --name '^Dravik$' || fail "Corvane did not start"
pids+=("$(xdotool search --onlyvisible --name '^Dravik$' getwindowpid | head -1)")
sleep 1 # let the first paint finish
import -window root "$prefix-4-corvane.png"
until_ok sh -c "! kill -0 $hollin" || fail "the installer did not end"

# Under es_MX the installer speaks Spanish throughout: its own texts and Qt's buttons alike.
corvane=${pids[-1]}
kill -KILL "$corvane" 2>/dev/null || true
until_ok sh -c "! kill -0 $corvane" || fail "Corvane did not end"
LC_ALL=es_MX.UTF-8 "$home/app/hollin" >"$home/out-es.txt" 2>&1 &
pids+=("$!")
until_ok xdotool search --onlyvisible --name '^Instalar Dravik$' || fail "no Spanish installer window under es_MX"
wid=$(xdotool search --onlyvisible --name '^Instalar Dravik$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
sleep 1.5 # only for the screenshot, as above
import -window root "$prefix-5-es_MX-waiting.png"
xdotool mousemove $((X + 2 + 264 + 70)) $((Y + 152 + 6)) click 1
until_ok xdotool search --onlyvisible --name '^Aviso$' || fail "no Spanish notice after the skip under es_MX"
import -window root "$prefix-6-es_MX-notice.png"
xdotool key Return
echo "installer check: installed, Corvane started, Spanish under es_MX; screenshots $prefix-*.png"
