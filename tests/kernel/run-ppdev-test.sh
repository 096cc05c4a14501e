#!/usr/bin/env bash
# End-to-end test of the ppdev back-end on the real Linux parallel-port
# driver, without hardware: boots Debian's stock kernel under QEMU (software
# emulation) with an emulated printer port at 0x378 whose output goes to a
# file, and runs eprom-load inside on parport_pc + ppdev.
#
# QEMU's port passes the data register to its output each time a control
# write sets strobe (with select-in and initialise set) after a value
# without it. A load's handshake strobes once per byte written, with the
# data byte on the lines, and the address bytes are latched by auto-feed and
# initialise pulses, which QEMU ignores - so what a load adds to the file must
# be exactly the data bytes of its WRITEBYTEs, in order, nothing else.
# Every register write is also traced, and the control values are checked.
#
# usage: run-ppdev-test.sh KERNEL_DIR EPROM_LOAD_STATIC WORK_DIR
# Exit 77 (skipped) when a tool or the kernel is missing.
set -euo pipefail
kernel=${1:?} program=${2:?} work=${3:?}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*" >&2; exit 77; }
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 missing (package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio missing"
[ -x /bin/busybox ] && ! readelf -l /bin/busybox | grep -q 'program interpreter' ||
  skip "no statically linked /bin/busybox (package busybox-static)"
[ -f "$kernel/current/vmlinuz" ] || skip "no kernel in $kernel (the kernel_fetch test fetches it)"

rm -rf "$work"
mkdir -p "$work"/root/{modules,bin,proc,sys,dev,tmp}
cd "$work"

# A 512-byte image with every byte value, and a long one for the busy test.
pattern=""
for ((i = 0; i < 512; i++)); do printf -v e '\\%03o' $(((i * 37 + 11) % 256)); pattern+=$e; done
printf "$pattern" >root/image.bin
head -c 65536 /dev/zero >root/big.bin

# The loads, and what each must do: the image bytes it writes, each with the
# emulator address it goes to. All bytes: LoadOffset + position. A lane: the
# bytes whose LoadOffset + position has the lane's parity, packed from
# LoadOffset on.
cat >root/steps <<'STEPS'
--port ppdev --lpt 1 --format bin --offset FF00 /image.bin
--port ppdev --lpt 1 --format bin --lane odd --offset 0001 /image.bin
--format bin --offset 1234 /image.bin
STEPS
writes() { # lane offset -> "address data" per WRITEBYTE, in decimal
  od -An -v -tu1 root/image.bin | tr -s ' ' '\n' | grep -v '^$' |
    awk -v lane="$1" -v offset=$((16#$2)) 'BEGIN { packed = offset } {
      address = (offset + NR - 1) % 65536
      if (lane == "all") print address, $1
      else if ((lane == "odd") == (address % 2 == 1)) print (packed++) % 65536, $1
    }'
}
writes all FF00 >writes.1
writes odd 0001 >writes.2
writes all 1234 >writes.3
for n in 1 2 3; do
  # What the port strobes out: the data byte of each WRITEBYTE.
  awk '{ printf "%02x\n", $2 }' writes.$n >expect.$n
  # Every register write (register offset, value) from the claim on: a new
  # device's claim restores its saved 0x0C and sets the interrupt bit (none
  # here), the direction makes one more control write, then ONEPROM, the ten
  # writes of each WRITEBYTE and ONEPROM. The release writes nothing.
  awk 'BEGIN { print "02 0c"; print "02 0c"; print "02 0c"; print "02 04" }
       { printf "02 0c\n00 %02x\n02 0e\n02 0c\n00 %02x\n02 08\n02 0c\n00 %02x\n02 0d\n02 0c\n",
                $1 % 256, int($1 / 256), $2 }
       END { print "02 04" }' writes.$n | tr '\n' ' ' >registers.$n
done

cp /bin/busybox root/bin/
strip -o root/eprom-load "$program" # the debug information would only slow the boot
cp "$kernel"/current/*.ko root/modules/
cp "$here/guest-init.sh" root/init
chmod +x root/init
(cd root && find . | cpio -o -H newc --quiet) >initrd.cpio

# Run the guest. Before each load it says "ready N" and waits for a line: the
# host notes the output file's size and answers. After the load, "done N".
: >port.out
declare -A start end status
coproc GUEST {
  timeout 150 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
    -serial stdio -parallel file:port.out -trace parallel_ioport_write,file=registers.log \
    -kernel "$kernel/current/vmlinuz" -initrd initrd.cpio -append "console=ttyS0 quiet panic=-1" 2>&1
}
guest_in=${GUEST[1]}
guest_pid=$GUEST_PID
while IFS= read -r line <&"${GUEST[0]}"; do
  line=${line%$'\r'}
  echo "guest| $line"
  read -r tag what n rest <<<"$line" || true
  [ "$tag" = "EPROM-TEST:" ] || continue
  case $what in
  ready) start[$n]=$(stat -c %s port.out); echo go >&"$guest_in" ;;
  done) end[$n]=$(stat -c %s port.out); status[$n]=$rest ;;
  busy) busy_status=$n ;;
  holder) holder_status=$n; holder_active=${rest#active } ;;
  end) ended=1 ;;
  esac
done
wait "$guest_pid" 2>/dev/null || true # QEMU's status says nothing: the markers do

[ "${ended:-}" = 1 ] || fail "the guest did not get to its end"
for n in 1 2 3; do
  if [ -z "${end[$n]:-}" ]; then fail "load $n did not run"; continue; fi
  [ "${status[$n]}" = 0 ] || fail "load $n exited with ${status[$n]}"
  tail -c +$((start[$n] + 1)) port.out | head -c $((end[$n] - start[$n])) | od -An -v -tx1 |
    tr -s ' ' '\n' | grep -v '^$' >got.$n || true
  if cmp -s got.$n expect.$n; then
    echo "load $n: $(wc -l <got.$n) bytes strobed out, as expected"
  else
    fail "load $n: the port's output differs from its WRITEBYTE data (< got, > expected):"
    diff got.$n expect.$n | head -20 >&2 || true
  fi
done
[ "${busy_status:-}" = 1 ] || fail "a claim on a held port exited with '${busy_status:-}', not 1 (busy)"
[ "${holder_status:-}" = 143 ] || fail "the holder exited with '${holder_status:-}' on SIGTERM, not 143"
[ "${holder_active:-}" = none ] || fail "the port is still held ('${holder_active:-}') after the holder ended"

# The whole register sequence of each load must stand in QEMU's trace of
# every write to the port, without a gap (before it, the BIOS and the driver
# probe the port).
awk '/parallel_ioport_write/ { sub(/^0x/, "", $5); sub(/^0x/, "", $7); print $5, $7 }' registers.log |
  tr '\n' ' ' >registers.all
for n in 1 2 3; do
  if grep -qF -f registers.$n registers.all; then
    echo "load $n: $(wc -w <registers.$n | awk '{ print $1 / 2 }') register writes, as expected"
  else
    fail "load $n: its register writes are not in the trace as expected"
  fi
done
exit $failed
