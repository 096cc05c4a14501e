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

echo "== time (medians of $runs runs, default delay) =="
for pair in "ihex image.hex -intel" "srec image.s19 -motorola"; do
  set -- $pair
  format=$1 image=$2 tool_format=$3
  "$load" --port sim --format "$format" --dump ours.bin "$image" >/dev/null
  srec_cat "$image" "$tool_format" -o theirs.bin -binary
  cmp -s ours.bin theirs.bin || { echo "$format: dump differs from srec_cat's binary" >&2; exit 1; }
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$format.json" --style none \
    "$load --port sim --format $format --dump ours.bin $image" \
    "srec_cat $image $tool_format -o theirs.bin -binary" >/dev/null
  python3 - "$format" "$format.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"]
ours, theirs = (x["median"] * 1000 for x in r)
print(f"{sys.argv[1]}: eprom-load {ours:.2f} ms, srec_cat {theirs:.2f} ms, ratio {ours / theirs:.2f}")
PY
done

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
