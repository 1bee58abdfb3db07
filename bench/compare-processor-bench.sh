#!/usr/bin/env bash
# compare-processor-bench.sh OLD_BENCH NEW_BENCH [CPU] [ROUNDS]: the processor bench's cases
# for two builds side by side. Each case runs in both binaries in turn, pinned to one CPU,
# ROUNDS times (default 3); the table keeps each binary's lowest core share, so that load
# from elsewhere on the machine counts against neither.
set -euo pipefail
old="$1"; new="$2"; cpu="${3:-0}"; rounds="${4:-3}"
# The core share is the first column that ends in a per cent sign.
core() {
  taskset -c "$cpu" "$1" 10 3 "$2" "$3" "$4" |
    awk '$1 ~ /^[0-9]/ { for (i = 3; i <= NF; ++i) if ($i ~ /%$/) { print substr($i, 1, length($i) - 1); exit } }'
}
printf '%-7s %6s %-8s %12s %12s %9s\n' rate block signal "before core%" "after core%" speed-up
for rate in 44100 48000 96000; do
  for block in 32 64 128 512; do
    for signal in held silence; do
      best_old=""; best_new=""
      for ((r = 0; r < rounds; ++r)); do
        o=$(core "$old" $rate $block $signal); n=$(core "$new" $rate $block $signal)
        best_old=$(echo "$o ${best_old:-$o}" | awk '{print ($1 < $2) ? $1 : $2}')
        best_new=$(echo "$n ${best_new:-$n}" | awk '{print ($1 < $2) ? $1 : $2}')
      done
      printf '%-7s %6s %-8s %11s%% %11s%% %8.2fx\n' $rate $block $signal "$best_old" "$best_new" \
        "$(echo "$best_old $best_new" | awk '{print $1 / $2}')"
    done
  done
done
