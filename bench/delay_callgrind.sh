#!/usr/bin/env bash
# Shows that one delay step costs a fixed number of instructions per
# DelayCount unit: runs delay_probe under callgrind for several counts,
# counting only the instructions inside the busy-wait, and prints the count,
# the iterations spun (DelayCount x 10) and the instructions per unit. The
# per-unit figure must be the same for every count (a straight line through
# the origin but for a small constant), and the script fails if it is not.
#   bench/delay_callgrind.sh [BUILD_DIR]    (a tree with -DEPROM_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
probe="$build/bench/delay_probe"
[ -x "$probe" ] || { echo "no $probe: configure with -DEPROM_BUILD_BENCH=ON and build" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%10s %12s %14s %16s\n' DelayCount iterations instructions 'per unit (delta)'
prev_n='' prev_ir='' slopes=()
for n in 1 2 10 100 1000 9999; do
  iterations=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg.$n" \
      --toggle-collect='eprom::busyWait*' "$probe" "$n" 2>/dev/null)
  ir=$(awk '/^totals:/ {print $2}' "$out/cg.$n")
  slope=''
  if [ -n "$prev_n" ]; then
    slope=$(( (ir - prev_ir) / (n - prev_n) ))
    [ $(( (ir - prev_ir) % (n - prev_n) )) -eq 0 ] || slope="$slope (not whole)"
    slopes+=("$slope")
  fi
  [ "$iterations" -eq $(( 10 * n )) ] || { echo "DelayCount $n spun $iterations iterations" >&2; exit 1; }
  printf '%10s %12s %14s %16s\n' "$n" "$iterations" "$ir" "$slope"
  prev_n=$n prev_ir=$ir
done
first=${slopes[0]}
for s in "${slopes[@]}"; do
  [ "$s" = "$first" ] || { echo "not linear: per-unit cost varies (${slopes[*]})" >&2; exit 1; }
done
echo "linear: $first instructions per DelayCount unit, $(awk -v s="$first" 'BEGIN {printf "%.1f", s / 10}') per busy-loop iteration"
