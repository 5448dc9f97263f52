#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and AddressSanitizer into build-fuzz/ and
# runs each for a bounded time from the seeds in tests/fuzz/seeds, with what it found
# before. An input that fails is kept in build-fuzz/crashes/ to run again:
#   build-fuzz/tests/fuzz/fuzz_settings build-fuzz/crashes/settings-crash-...
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang libclang-rt-14-dev
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRIN_FUZZ=ON \
    >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_settings fuzz_eventstream fuzz_telnet \
    fuzz_profile fuzz_control >/dev/null
mkdir -p build-fuzz/crashes
status=0
for target in settings eventstream telnet profile control; do
    corpus=build-fuzz/corpus/$target
    mkdir -p "$corpus"
    log=build-fuzz/fuzz_$target.log
    # -timeout: an input that takes seconds is a fault of its own (no unbounded time).
    if ! build-fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$target-" "$corpus" "tests/fuzz/seeds/$target" \
        >"$log" 2>&1; then
        status=1
        tail -n 40 "$log"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} inputs in ${seconds} s, ${rate:-?} a second"
done
exit $status
