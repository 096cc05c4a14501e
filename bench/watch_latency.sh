#!/usr/bin/env bash
# Save-to-emulator latency of the reload loop: eprom-load --watch on a 4 KiB
# binary image (simulated emulator, default settle of 200 ms), and the time
# from the end of a save to the end of the load it causes (the watch line on
# stdout), for three ways of saving:
#   rename   a new file written beside the image and renamed over it (what
#            linkers and most editors do);
#   inplace  the image rewritten in place, opened, written and closed;
#   slow     a writer that keeps the image open and writes it in four parts,
#            50 ms apart, then closes it (measured from the close).
# Each save changes one byte, so each load sends one byte.
#   bench/watch_latency.sh [EPROM_LOAD] [ROUNDS]
# Prints the median and the largest latency of each kind in milliseconds.
set -euo pipefail
load=$(realpath "${1:-build/app/eprom-load}")
rounds=${2:-15}

work=$(mktemp -d)
cleanup() {
  [[ -n ${watcher:-} ]] && kill -INT "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

head -c 4096 /dev/urandom > rom.bin
"$load" --format bin --port sim --watch rom.bin > out 2> err &
watcher=$!

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
lines() { wc -l < out; }
# Waits until stdout has more than $1 lines; prints the time then.
wait_line() {
  while (( $(lines) <= $1 )); do sleep 0.002; done
  now_ms
}
wait_line 0 > /dev/null

# A new version of the image: byte $1 set to $2.
new_version() {
  cp rom.bin "$3"
  printf "$(printf '\\x%02x' "$2")" | dd of="$3" bs=1 seek="$1" conv=notrunc status=none
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { sort -n | tail -1; }

printf '%-8s %10s %10s\n' kind median_ms max_ms
for kind in rename inplace slow; do
  results=()
  for ((i = 0; i < rounds; i++)); do
    before=$(lines)
    new_version $((i * 7 % 4096)) $(((i * 37 + 1) % 256)) next.bin
    case $kind in
      rename)
        start=$(now_ms); mv next.bin rom.bin ;;
      inplace)
        cat next.bin > rom.bin; start=$(now_ms) ;;
      slow)
        exec 3<> rom.bin
        for part in 0 1 2 3; do
          dd if=next.bin bs=1024 skip=$part count=1 status=none >&3
          sleep 0.05
        done
        exec 3>&-
        start=$(now_ms) ;;
    esac
    end=$(wait_line "$before")
    results+=($((end - start)))
    sleep 0.3 # nothing pending before the next save
  done
  printf '%-8s %10s %10s\n' "$kind" "$(printf '%s\n' "${results[@]}" | median)" \
    "$(printf '%s\n' "${results[@]}" | largest)"
done
