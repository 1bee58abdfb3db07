#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan, UBSan) and runs each for a
# while, keeping its corpus between runs. Exits non-zero on the first finding; the input
# that caused it is left in <build>/fuzz-artifacts.
#
# Usage: tests/fuzz/run-fuzzers.sh [seconds-per-target]   (default 60)
#        tests/fuzz/run-fuzzers.sh --fixed   (a fixed number of inputs from a fixed seed,
#        the same on every machine, as CI wants: 20000 for the process target, about 10 s,
#        and 10000 for the state target, under a minute)
set -euo pipefail
fixed=0
seconds=60
if [ "${1:-}" = "--fixed" ]; then
    fixed=1
elif [ -n "${1:-}" ]; then
    seconds="$1"
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/fuzz"

(cd "$root" && cmake --preset fuzz > /dev/null)
cmake --build "$build" -j "$(nproc)" \
    --target ondrel-fuzz-process ondrel-fuzz-state ondrel-fuzz-state-seeds

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus/process" "$corpus/state" "$artifacts"
rm -rf "$corpus/state-seeds"
"$build/tests/fuzz/ondrel-fuzz-state-seeds" "$corpus/state-seeds"

# Inputs that once found a fault run first, every time.
for input in "$root"/tests/fuzz/regressions/*; do
    target="${input##*/}"
    target="${target%%-*}"
    "$build/tests/fuzz/ondrel-fuzz-$target" "$input"
done

for target in process state; do
    seeds=()
    if [ "$target" = state ]; then
        seeds=("$corpus/state-seeds")
    fi
    if [ "$fixed" = 1 ]; then
        # Fresh corpus and a fixed seed and count, so a run is reproducible.
        rm -rf "${corpus:?}/$target" && mkdir -p "$corpus/$target"
        runs=20000
        [ "$target" = state ] && runs=10000
        length=(-seed=1 -runs="$runs")
        echo "== ondrel-fuzz-$target, $runs inputs from seed 1"
    else
        length=(-max_total_time="$seconds")
        echo "== ondrel-fuzz-$target for ${seconds} s"
    fi
    "$build/tests/fuzz/ondrel-fuzz-$target" "${length[@]}" -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        "$corpus/$target" "${seeds[@]}"
done
