#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
corvane_install_deps test
build=build-test
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G "$(corvane_generator)" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_TESTS=ON
fi
cmake --build "$build" --parallel "${CORVANE_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$build"
ctest -j"${CORVANE_JOBS:-$(nproc)}" --output-on-failure "$@"
