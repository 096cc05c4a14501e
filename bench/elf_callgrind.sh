#!/usr/bin/env bash
# What an ELF file costs over the same bytes as a binary image: 64 KiB of
# pseudo-random data, once as a binary file and once as a linked ELF32 file
# with one loadable segment (and a section over it, as a linker writes),
# each loaded by `eprom-load --port sim --delay 0 --dump` and counted with
# callgrind (whole process, dynamic linker included). Both dumps must hold
# the data.
#   bench/elf_callgrind.sh BUILD_DIR
set -euo pipefail
build=$1
load="$build/app/eprom-load"
for tool in valgrind python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'PY'
import random, struct, sys
d = sys.argv[1]
random.seed(33)
data = bytes(random.getrandbits(8) for _ in range(65536))
open(f"{d}/data.bin", "wb").write(data)
body = 0x100
shoff = body + len(data)
header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
header += struct.pack("<HHIIIIIHHHHHH", 2, 4, 1, 0, 52, shoff, 0, 52, 32, 1, 40, 1, 0)
phdr = struct.pack("<IIIIIIII", 1, body, 0x10000, 0x10000, len(data), len(data), 5, 4)
elf = (header + phdr).ljust(body, b"\0") + data
elf += struct.pack("<IIIIIIIIII", 0, 1, 6, 0x10000, body, len(data), 0, 0, 4, 0)
open(f"{d}/data.elf", "wb").write(elf)
PY
count() {
  valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "$@" >/dev/null 2>"$dir/cg.log"
  sed -n 's/^summary: //p' "$dir/cg.out"
}
bin=$(count "$load" --port sim --delay 0 --format bin --dump "$dir/bin.dump" "$dir/data.bin")
elf=$(count "$load" --port sim --delay 0 --format elf --dump "$dir/elf.dump" "$dir/data.elf")
auto=$(count "$load" --port sim --delay 0 --dump "$dir/auto.dump" "$dir/data.elf")
cmp -s "$dir/bin.dump" "$dir/data.bin" || { echo "the binary load's dump differs from the data" >&2; exit 1; }
cmp -s "$dir/elf.dump" "$dir/data.bin" || { echo "the ELF load's dump differs from the data" >&2; exit 1; }
cmp -s "$dir/auto.dump" "$dir/data.bin" || { echo "the auto ELF load's dump differs from the data" >&2; exit 1; }
printf '%-28s %12s\n' "binary, --format bin" "$bin" "ELF, --format elf" "$elf" "ELF, --format auto" "$auto"
printf '%-28s %12s\n' "ELF over binary" "$((elf - bin))"
