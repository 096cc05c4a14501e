#!/usr/bin/env bash
# Whole-process figures for eprom-load, printed as a table:
#  1. time: eprom-load --port sim --dump on a 64 KiB Intel HEX image and on
#     its S-record twin, with --delay 0 and with the default delay, beside
#     objcopy and srec_cat converting the same file to binary (hyperfine,
#     medians, and their ratios; the dumps are checked against both tools'
#     output first);
#  2. memory: peak resident size of eprom-load (GNU time -v) on a 1 GiB sparse
#     binary image, a 100 MB text file that is one line, a 100 MB file of
#     empty lines and a 100 MB Intel HEX file of real records.
#   bench/process_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is any tree with app/eprom-load built in release mode
# (e.g. build-bench from -DCMAKE_BUILD_TYPE=Release -DEPROM_BUILD_BENCH=ON).
# ROUNDS (default 6) sets how many rounds the runs are split into: more
# rounds follow a busy machine's load more closely.
# BASELINE=/path/to/an/older/eprom-load adds that program, with --delay 0, to
# the same rounds: a before-and-after comparison under the same load.
set -euo pipefail
build=${1:-build-bench}
runs=${2:-30}
load=$(realpath "$build/app/eprom-load")
for tool in hyperfine srec_cat objcopy /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 64 KiB of fixed pseudo-random data, as srec_cat writes it in both formats.
random_bytes() { python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes($1))"; }
random_bytes 65536 > data.bin
srec_cat data.bin -binary -o image.hex -intel
srec_cat data.bin -binary -o image.s19 -motorola

# Four commands per format, all writing the same 64 KiB binary: eprom-load
# with --delay 0 (the program's own cost) and with its default delay (the
# Default choice, DelayCount 1: eleven delay steps per byte really spin),
# objcopy and srec_cat. hyperfine runs all of one command, then all of the
# next; on a shared machine the load drifts meanwhile. So the runs are split
# into rounds that rotate the order, and the medians are taken over all rounds.
rounds=${ROUNDS:-6}
per_round=$(( (runs + rounds - 1) / rounds ))
echo "== time: medians of $(( rounds * per_round )) runs each (wall), CPU = user + system, mean =="
for pair in "ihex image.hex -intel" "srec image.s19 -motorola"; do
  set -- $pair
  format=$1 image=$2 tool_format=$3
  "$load" --port sim --format "$format" --dump ours.bin "$image" >/dev/null
  srec_cat "$image" "$tool_format" -o theirs.bin -binary 2>/dev/null
  objcopy -I "$format" -O binary "$image" objcopy.bin
  cmp -s ours.bin theirs.bin || { echo "$format: dump differs from srec_cat's binary" >&2; exit 1; }
  cmp -s ours.bin objcopy.bin || { echo "$format: dump differs from objcopy's binary" >&2; exit 1; }
  commands=(
    "$load --port sim --format $format --delay 0 --dump ours.bin $image"
    "$load --port sim --format $format --dump ours.bin $image"
    "objcopy -I $format -O binary $image objcopy.bin"
    "srec_cat $image $tool_format -o theirs.bin -binary"
  )
  [ -n "${BASELINE:-}" ] && commands+=("$(realpath "$BASELINE") --port sim --format $format --delay 0 --dump base.bin $image")
  hyperfine -N --warmup 3 --runs 3 --style none "${commands[@]}" >/dev/null 2>&1
  for round in $(seq 1 "$rounds"); do
    shift_by=$(( round % ${#commands[@]} ))
    order=("${commands[@]:shift_by}" "${commands[@]:0:shift_by}")
    hyperfine -N --runs "$per_round" --style none --export-json "$format.$round.json" "${order[@]}" >/dev/null 2>&1
  done
  python3 - "$format" "${#commands[@]}" "${commands[@]}" "$format".*.json <<'PY'
import json, statistics, sys
name, count = sys.argv[1], int(sys.argv[2])
commands, files = sys.argv[3:3 + count], sys.argv[3 + count:]
labels = ["eprom-load --delay 0", "eprom-load (delay 1)", "objcopy", "srec_cat", "baseline --delay 0"]
times = {c: [] for c in commands}
cpu = {c: [] for c in commands}  # user + system, a mean per round
for f in files:
    for r in json.load(open(f))["results"]:
        times[r["command"]] += r["times"]
        cpu[r["command"]].append(r["user"] + r["system"])
median = {c: statistics.median(times[c]) * 1000 for c in commands}
mean_cpu = {c: statistics.mean(cpu[c]) * 1000 for c in commands}
objcopy, srec_cat = median[commands[2]], median[commands[3]]
for label, c in zip(labels, commands):
    print(f"{name:4} {label:22} wall median {median[c]:6.2f} ms  CPU {mean_cpu[c]:6.2f} ms"
          f"  ratio to objcopy {median[c] / objcopy:4.2f}  to srec_cat {median[c] / srec_cat:4.2f}"
          f"  ({len(times[c])} runs)")
PY
done

[ "${SKIP_MEMORY:-}" = 1 ] && exit 0
echo "== peak resident size =="
rss() { # label, command... (its exit status is not looked at: the empty lines end in a format error)
  local label=$1; shift
  /usr/bin/time -f '%M %e' -o time.txt "$@" >/dev/null 2>err.txt || true
  read -r kib secs < <(tail -n 1 time.txt)
  printf '%-34s %6d KiB (%.1f MiB) %7.1f s\n' "$label" "$kib" "$(awk -v k="$kib" 'BEGIN {print k / 1024}')" "$secs"
}
truncate -s 1G sparse.bin
rss "1 GiB sparse binary (delay 0)" "$load" --port sim --format bin --delay 0 sparse.bin
head -c 100000000 /dev/zero | tr '\0' '5' | sed '1s/^/:10000000/' > oneline.hex
rss "100 MB one-line text" "$load" --port sim oneline.hex
head -c 100000000 /dev/zero | tr '\0' '\n' > empty-lines.hex
rss "100 MB of empty lines" "$load" --port sim empty-lines.hex
random_bytes $((32 << 20)) > big.bin
srec_cat big.bin -binary -o big.hex -intel
rss "$(( $(stat -c %s big.hex) / 1000000 )) MB Intel HEX of records (delay 0)" "$load" --port sim --delay 0 big.hex
