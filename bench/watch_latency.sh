#!/usr/bin/env bash
# Save-to-emulator latency of the reload loop, in both programs:
#   eprom-load --port sim --watch rom.hex         (loaded: its watch line on stdout)
#   eprom-emulator --port sim --watch --trace T rom.hex
#                                                 (offscreen; loaded: the trace,
#                                                  flushed after every load, grows)
# on a 4 KiB Intel HEX image (256 records of 16 bytes), and the time from the
# end of a save to the end of the load it causes, for three ways of saving:
#   rename   a new file written beside the image and renamed over it (what
#            linkers and most editors do; timed from the rename);
#   inplace  the image rewritten in place: opened, truncated, written and
#            closed (timed from the close);
#   slow     a writer that keeps the image open and writes it in four parts,
#            50 ms apart, then closes it (timed from the close).
# Each save changes one data byte, so each load sends one byte. The saves and
# the clock are in one Python process that looks at the output every 0.2 ms,
# so that the script's own cost stays well under a millisecond.
#   bench/watch_latency.sh [BUILD_DIR] [ROUNDS]
# Prints the median and the largest latency of each kind in milliseconds.
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-15}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

measure() { # PROGRAM-NAME OUTPUT-FILE
  python3 - "$1" "$2" "$rounds" <<'EOF'
import os, statistics, sys, time

name, output, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(os.urandom(4096))

def image(data):
    lines = []
    for at in range(0, len(data), 16):
        record = bytes([16, at >> 8, at & 0xFF, 0]) + bytes(data[at:at + 16])
        lines.append(":" + record.hex().upper() + "%02X" % (-sum(record) & 0xFF) + "\r\n")
    return ("".join(lines) + ":00000001FF\r\n").encode()

def size():
    try:
        return os.path.getsize(output)
    except FileNotFoundError:
        return 0

def loaded_after(before, limit=10.0):
    end = time.monotonic() + limit
    while size() <= before:
        if time.monotonic() > end:
            sys.exit(name + ": no load within %d s" % limit)
        time.sleep(0.0002)
    return time.monotonic()

def settle():
    # Nothing pending before the next save, and the output complete.
    time.sleep(0.3)

def save(kind, round_):
    data[(round_ * 7) % len(data)] = (round_ * 37 + 1) % 256
    text = image(data)
    if kind == "rename":
        with open("next.hex", "wb") as f:
            f.write(text)
        start = time.monotonic()
        os.rename("next.hex", "rom.hex")
        return start
    if kind == "inplace":
        with open("rom.hex", "wb") as f:
            f.write(text)
        return time.monotonic()
    fd = os.open("rom.hex", os.O_WRONLY)
    part = len(text) // 4
    for i in range(4):
        os.write(fd, text[i * part:] if i == 3 else text[i * part:(i + 1) * part])
        time.sleep(0.05)
    os.close(fd)
    return time.monotonic()

# A first save, not timed: the desktop program's first reload is a full one.
before = size()
save("rename", 0)
loaded_after(before)
settle()
for kind in ("rename", "inplace", "slow"):
    results = []
    for i in range(1, rounds + 1):
        before = size()
        start = save(kind, i)
        results.append((loaded_after(before) - start) * 1000)
        settle()
    print("%-15s %-8s %10.1f %10.1f" % (name, kind, statistics.median(results), max(results)))
EOF
}

start_and_wait() { # OUTPUT-FILE COMMAND...
  local output=$1; shift
  "$@" &
  pids+=($!)
  while [[ ! -e $output ]]; do sleep 0.05; done
  sleep 0.5 # the watch is in place
}

python3 -c 'import os, sys; sys.stdout.buffer.write(b":00000001FF\r\n")' > rom.hex
printf '%-15s %-8s %10s %10s\n' program kind median_ms max_ms

start_and_wait out "$build/app/eprom-load" --port sim --watch rom.hex > out 2> err
measure eprom-load out
kill -INT "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; pids=()

if [[ -x $build/app/eprom-emulator ]]; then
  QT_QPA_PLATFORM=offscreen start_and_wait trace "$build/app/eprom-emulator" --port sim --watch --trace trace rom.hex \
    > /dev/null 2> err.desktop
  measure eprom-emulator trace
fi
