#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan, UBSan) and runs each for a
# while, keeping its corpus between runs. Exits non-zero on the first finding; the input
# that caused it is left in <build>/fuzz-artifacts.
#
# Usage: tests/fuzz/run-fuzzers.sh [seconds-per-target]   (default 60)
set -euo pipefail
seconds="${1:-60}"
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
    echo "== ondrel-fuzz-$target for ${seconds} s"
    "$build/tests/fuzz/ondrel-fuzz-$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        "$corpus/$target" "${seeds[@]}"
done
