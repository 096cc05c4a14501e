#!/usr/bin/env bash
# What a whole eprom-load process costs the machine, beside objcopy doing the
# same conversion: a 64 KiB S-record image (16 data bytes per record, as
# objcopy writes them) loaded into the simulated emulator and dumped, against
# `objcopy -I srec -O binary` of the same file.
#  1. instructions, whole process (valgrind --tool=callgrind): the load with
#     and without --dump, --version alone (start-up), and objcopy;
#  2. CPU time (user + system from wait4) of RUNS runs of each command, the
#     commands taking turns (A B C A B C ...), so that a machine that gets
#     busier or quieter meanwhile weighs on all of them alike; mean, median
#     and the ratio of the means to objcopy's.
#   bench/cpu_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is a tree with app/eprom-load built in release mode (e.g.
# build-bench, see bench/README.md). BASELINE=/path/to/an/older/eprom-load
# adds that program's load with --dump to both parts, for before and after.
# The CPU times are the kernel's accounting: on a kernel that samples them
# at the timer tick a run of 2 ms is measured in steps of 4 ms, so only the
# mean of many runs means anything (RUNS 300 or more).
set -euo pipefail
build=${1:-build-bench}
runs=${2:-300}
load=$(realpath "$build/app/eprom-load")
for tool in srec_cat objcopy valgrind python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
baseline=${BASELINE:+$(realpath "$BASELINE")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(65536))" > data.bin
srec_cat data.bin -binary -o image.s19 -motorola -obs=16
"$load" --port sim --format srec --delay 0 --dump ours.bin image.s19 >/dev/null
objcopy -I srec -O binary image.s19 objcopy.bin
cmp -s ours.bin data.bin || { echo "the dump differs from the image's bytes" >&2; exit 1; }
cmp -s objcopy.bin data.bin || { echo "objcopy's binary differs from the image's bytes" >&2; exit 1; }

labels=("eprom-load --dump" "eprom-load, no dump" "eprom-load --version" "objcopy")
commands=(
  "$load --port sim --format srec --delay 0 --dump ours.bin image.s19"
  "$load --port sim --format srec --delay 0 image.s19"
  "$load --version"
  "objcopy -I srec -O binary image.s19 objcopy.bin"
)
if [ -n "$baseline" ]; then
  labels+=("baseline --dump")
  commands+=("$baseline --port sim --format srec --delay 0 --dump base.bin image.s19")
fi

echo "== image: $(stat -c %s image.s19) bytes of S-records, 64 KiB of data =="
echo "== instructions, whole process (callgrind) =="
for i in "${!commands[@]}"; do
  # shellcheck disable=SC2086 # each command is split into its words on purpose
  count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null ${commands[$i]} 2>&1 >/dev/null |
          sed -n 's/.*Collected : //p')
  printf '%-22s %12s\n' "${labels[$i]}" "$count"
done

echo "== CPU time per run (user + system), $runs runs each, taking turns =="
python3 - "$runs" "${#commands[@]}" "${labels[@]}" "${commands[@]}" <<'PY'
import os, statistics, sys
runs, count = int(sys.argv[1]), int(sys.argv[2])
labels, commands = sys.argv[3:3 + count], [c.split() for c in sys.argv[3 + count:]]
quiet = os.open(os.devnull, os.O_WRONLY)
def run(words):
    pid = os.posix_spawnp(words[0], words, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, quiet, 1), (os.POSIX_SPAWN_DUP2, quiet, 2)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(words)}: exit status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime * 1e3, usage.ru_stime * 1e3
for words in commands * 3:  # warm-up: page cache, dynamic linker cache
    run(words)
user = [[] for _ in commands]
system = [[] for _ in commands]
for _ in range(runs):
    for i, words in enumerate(commands):
        u, s = run(words)
        user[i].append(u)
        system[i].append(s)
objcopy = statistics.mean(user[3]) + statistics.mean(system[3])
for i, label in enumerate(labels):
    total = [u + s for u, s in zip(user[i], system[i])]
    mean = statistics.mean(total)
    print(f"{label:22} user {statistics.mean(user[i]):5.2f} ms  system {statistics.mean(system[i]):5.2f} ms"
          f"  total {mean:5.2f} ms (median {statistics.median(total):5.2f})  ratio to objcopy {mean / objcopy:4.2f}")
PY
