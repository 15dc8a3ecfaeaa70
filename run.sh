#!/usr/bin/env bash
# Installs what is missing, builds Corvane and its installer Hollin, and starts Corvane.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
corvane_install_deps run
build=build-run
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G "$(corvane_generator)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF
fi
cmake --build "$build" --parallel "${CORVANE_JOBS:-$(nproc)}" --target corvane hollin
exec "$build/corvane" "$@"
