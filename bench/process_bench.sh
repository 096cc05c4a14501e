#!/usr/bin/env bash
# Whole-process figures for eprom-load, printed as a table:
#  1. time: eprom-load --port sim --dump on a 64 KiB Intel HEX image and on
#     its S-record twin, beside srec_cat converting the same file to binary
#     (hyperfine, medians, and their ratio; the dumps are checked against
#     srec_cat's output first);
#  2. memory: peak resident size of eprom-load (GNU time -v) on a 1 GiB sparse
#     binary image, a 100 MB text file that is one line, a 100 MB file of
#     empty lines and a 100 MB Intel HEX file of real records.
#   bench/process_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is any tree with app/eprom-load built in release mode
# (e.g. build-bench from -DCMAKE_BUILD_TYPE=Release -DEPROM_BUILD_BENCH=ON).
set -euo pipefail
build=${1:-build-bench}
runs=${2:-30}
load=$(realpath "$build/app/eprom-load")
for tool in hyperfine srec_cat /usr/bin/time; do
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

# hyperfine runs all of one command, then all of the other; on a shared
# machine the load drifts meanwhile. So the runs are split into rounds that
# alternate the order, and the medians are taken over all rounds.
rounds=6
per_round=$(( (runs + rounds - 1) / rounds ))
echo "== time: medians of $(( rounds * per_round )) runs each, default delay =="
for pair in "ihex image.hex -intel" "srec image.s19 -motorola"; do
  set -- $pair
  format=$1 image=$2 tool_format=$3
  "$load" --port sim --format "$format" --dump ours.bin "$image" >/dev/null
  srec_cat "$image" "$tool_format" -o theirs.bin -binary 2>/dev/null
  cmp -s ours.bin theirs.bin || { echo "$format: dump differs from srec_cat's binary" >&2; exit 1; }
  ours="$load --port sim --format $format --dump ours.bin $image"
  theirs="srec_cat $image $tool_format -o theirs.bin -binary"
  hyperfine -N --warmup 3 --runs 3 --style none "$ours" "$theirs" >/dev/null 2>&1
  for round in $(seq 1 "$rounds"); do
    if [ $(( round % 2 )) -eq 1 ]; then first=$ours second=$theirs; else first=$theirs second=$ours; fi
    hyperfine -N --runs "$per_round" --style none --export-json "$format.$round.json" "$first" "$second" >/dev/null 2>&1
  done
  python3 - "$format" "$ours" "$format".*.json <<'PY'
import json, statistics, sys
name, ours_command, files = sys.argv[1], sys.argv[2], sys.argv[3:]
times = {True: [], False: []}
cpu = {True: [], False: []}  # user + system, a mean per round
for f in files:
    for r in json.load(open(f))["results"]:
        times[r["command"] == ours_command] += r["times"]
        cpu[r["command"] == ours_command].append(r["user"] + r["system"])
ours, theirs = (statistics.median(times[k]) * 1000 for k in (True, False))
ours_cpu, theirs_cpu = (statistics.mean(cpu[k]) * 1000 for k in (True, False))
print(f"{name}: wall median eprom-load {ours:.2f} ms, srec_cat {theirs:.2f} ms, ratio {ours / theirs:.2f};"
      f" CPU mean {ours_cpu:.2f} ms vs {theirs_cpu:.2f} ms ({len(times[True])} runs each)")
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
