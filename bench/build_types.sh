#!/usr/bin/env bash
# The same load in every optimised build users get: eprom-load built with GCC
# and with Clang, each as Release (-O3, what bench/README.md builds) and as
# RelWithDebInfo (-O2 -g, the default of run.sh and the package build), all
# four measured side by side on the same images: 64 KiB of pseudo-random
# data as S-records the way `srec_cat -line-length=42` writes them (14 data
# bytes a record) and as srec_cat's Intel HEX (32 a record), each loaded by
# `eprom-load --port sim --format F --delay 0 --dump` and converted by
# `objcopy -I F -O binary` (all outputs checked against the data first):
#  1. instructions, whole process (valgrind --tool=callgrind);
#  2. CPU time (user + system from wait4) of RUNS runs of each, all the
#     builds and objcopy taking turns (A B C D E A B C D E ...), so that a
#     machine that gets busier or quieter meanwhile weighs on all alike; the
#     mean of each and its ratio to objcopy's on the same image.
#   bench/build_types.sh [SOURCE_DIR] [BUILD_ROOT] [RUNS]
# SOURCE_DIR (default .) is configured four times under BUILD_ROOT (default
# build-types): gcc-release, gcc-relwithdebinfo, clang-release,
# clang-relwithdebinfo, each with only eprom-load built (JOBS, default 6,
# compile jobs). Clang's trees get -gdwarf-4: valgrind 3.19 cannot read
# Clang 14's default DWARF 5. BASELINE_SOURCE=DIR builds the same four from
# an older tree (under BUILD_ROOT/base-*) and adds them to both parts, for
# before and after under the same load. Targets: at most 8.0 M instructions
# and at most 1.0 x objcopy's CPU time, in every build (the S-record load).
set -euo pipefail
source_dir=$(realpath "${1:-.}")
root=$(realpath -m "${2:-build-types}")
runs=${3:-300}
jobs=${JOBS:-6}
for tool in cmake ninja g++ clang++-14 srec_cat objcopy valgrind python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

# One row per build: name, compiler, build type.
builds=(
  "gcc-release g++ Release"
  "gcc-relwithdebinfo g++ RelWithDebInfo"
  "clang-release clang++-14 Release"
  "clang-relwithdebinfo clang++-14 RelWithDebInfo"
)
labels=()
programs=()
configure_and_build() { # SOURCE PREFIX
  local row name compiler type flags tree
  for row in "${builds[@]}"; do
    read -r name compiler type <<<"$row"
    flags=
    [[ $compiler == clang* ]] && flags=-gdwarf-4
    tree="$root/$2$name"
    cmake -S "$1" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_CXX_FLAGS="$flags" -DEPROM_BUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree" --target eprom-load -j "$jobs" >/dev/null
    labels+=("$2$name")
    programs+=("$tree/app/eprom-load")
  done
}
configure_and_build "$source_dir" ""
[ -n "${BASELINE_SOURCE:-}" ] && configure_and_build "$(realpath "$BASELINE_SOURCE")" base-

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(65536))" > data.bin
srec_cat data.bin -binary -o image.srec -motorola -line-length=42
srec_cat data.bin -binary -o image.ihex -intel
# Every command as label and words; each format's objcopy last of its own.
rows=()
for format in srec ihex; do
  for i in "${!programs[@]}"; do
    rows+=("$format ${labels[$i]}|${programs[$i]} --port sim --format $format --delay 0 --dump $format.${labels[$i]}.bin image.$format")
  done
  rows+=("$format objcopy|objcopy -I $format -O binary image.$format $format.objcopy.bin")
done
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086 # each command is split into its words on purpose
  ${row#*|} >/dev/null
done
for f in *.bin; do
  cmp -s "$f" data.bin || { echo "$f differs from the image's bytes" >&2; exit 1; }
done

echo "== images: 64 KiB of data; S-records $(stat -c %s image.srec) bytes (14 data bytes a record), Intel HEX $(stat -c %s image.ihex) bytes =="
counts=()
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086
  counts+=("$(valgrind --tool=callgrind --callgrind-out-file=/dev/null ${row#*|} 2>&1 >/dev/null |
              sed -n 's/.*Collected : //p')")
done
python3 - "$runs" "${#rows[@]}" "${rows[@]}" "${counts[@]}" <<'PY'
import os, statistics, sys
runs, count = int(sys.argv[1]), int(sys.argv[2])
rows, counts = sys.argv[3:3 + count], [int(c) for c in sys.argv[3 + count:]]
labels = [r.split("|")[0] for r in rows]
commands = [r.split("|", 1)[1].split() for r in rows]
quiet = os.open(os.devnull, os.O_WRONLY)
def run(words):
    pid = os.posix_spawnp(words[0], words, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, quiet, 1), (os.POSIX_SPAWN_DUP2, quiet, 2)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(words)}: exit status {os.waitstatus_to_exitcode(status)}")
    return (usage.ru_utime + usage.ru_stime) * 1e3
for words in commands * 3:  # warm-up: page cache, dynamic linker cache
    run(words)
times = [[] for _ in commands]
for _ in range(runs):
    for i, words in enumerate(commands):
        times[i].append(run(words))
mean = [statistics.mean(t) for t in times]
print(f"== instructions (callgrind, whole process) and CPU time (user + system, {runs} runs each, taking turns) ==")
print(f"{'format and build':32} {'instructions':>13} {'CPU ms':>7} {'median':>7} {'to objcopy':>10}")
for i, label in enumerate(labels):
    objcopy = next(j for j in range(i, len(labels)) if labels[j].endswith(" objcopy"))
    print(f"{label:32} {counts[i]:13,} {mean[i]:7.2f} {statistics.median(times[i]):7.2f} {mean[i] / mean[objcopy]:10.2f}")
PY
