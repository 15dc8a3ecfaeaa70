#!/bin/bash
# The CTest fixture around the real GRBL firmware the peer tests talk to.
#   peer-fixture.sh build PEER_DIR BUILD_ROOT VERSION   build the peer once into BUILD_ROOT/VERSION
#   peer-fixture.sh stop-all PEER_DIR BUILD_ROOT        stop any peer a test left running
# Without PEER_DIR (a clone of the project on its own) the build reports a skip (exit 77);
# under CI the folder must be there, so its absence is a failure.
set -euo pipefail
what="${1:?}"; peer="${2:?}"; root="${3:?}"

case "$what" in
build)
    version="${4:?}"
    if [ ! -x "$peer/build.sh" ]; then
        echo "no GRBL peer in $peer (CORVANE_GRBL_PEER_DIR): the tests on real firmware are skipped"
        [ "${CI:-}" = "true" ] && { echo "CI=true: the peer is required" >&2; exit 1; }
        exit 77
    fi
    out="$root/$version"; stamp="$out/.built"
    # Rebuilt only when the peer's sources changed since the last build into this folder.
    if [ -f "$stamp" ] && [ -x "$out/grbl_sim.exe" ] && [ -x "$out/ptyrelay" ] && [ -f "$out/EEPROM.default" ] \
        && [ -z "$(find -L "$peer" -newer "$stamp" -print -quit)" ]; then
        echo "GRBL $version peer in $out is up to date"
        exit 0
    fi
    rm -f "$stamp"
    "$peer/build.sh" "$version" "$out"
    touch "$stamp"
    ;;
stop-all)
    [ -d "$root/run" ] || exit 0
    [ -x "$peer/stop.sh" ] || exit 0
    for dir in "$root"/run/*/; do
        [ -d "$dir" ] || continue
        if [ -f "$dir/peer.pid" ]; then
            echo "stopping a peer left running in $dir"
            "$peer/stop.sh" "$dir"
        fi
        rm -rf "$dir"
    done
    ;;
*)
    echo "usage: $0 build|stop-all PEER_DIR BUILD_ROOT [VERSION]" >&2
    exit 2
    ;;
esac
