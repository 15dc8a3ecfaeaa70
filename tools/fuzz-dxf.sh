#!/usr/bin/env bash
# Fuzzes the DXF reader with libFuzzer under the address and undefined-behaviour sanitizers.
# Usage: tools/fuzz-dxf.sh [SECONDS] [JOBS]   (default 300 s, 1 job); findings land in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
jobs=${2:-1}
build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" --target fuzz_dxf --parallel "$(nproc)"
mkdir -p "$build/corpus" "$build/findings"
cp -n tests/gcode/fixtures/*.dxf "$build/corpus/" 2>/dev/null || true
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# With several jobs libFuzzer writes one log a job into the current folder.
cd "$build"
./fuzz_dxf -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -timeout=30 -rss_limit_mb=4096 \
    -max_len=65536 -artifact_prefix=findings/ corpus
