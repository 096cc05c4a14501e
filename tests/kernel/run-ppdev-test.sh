#!/usr/bin/env bash
# End-to-end test of the ppdev back-end on the real Linux parallel-port
# driver, without hardware: boots Debian's stock kernel under QEMU (software
# emulation) with one emulated printer port whose output goes to a file, and
# runs eprom-load inside on parport_pc + ppdev. One boot per scenario:
#   legacy  the port at 0x378, as on a motherboard; loads through --port
#           ppdev and auto, and a port that another program holds (for a
#           while, for longer than a load waits, or exclusively)
#   card    the port at 0x2000, standing in for a PCIe card: first with its
#           driver not loaded, then loaded; auto makes it LPT 1; a user in
#           group lp may use it, one outside may not
#
# QEMU's port passes the data register to its output each time a control
# write sets strobe (with select-in and initialise set) after a value
# without it. A load's handshake strobes once per byte written, with the
# data byte on the lines, and the address bytes are latched by auto-feed and
# initialise pulses, which QEMU ignores - so what a load adds to the file must
# be exactly the data bytes of its WRITEBYTEs, in order, nothing else.
# Every register write is also traced, and the control values are checked.
#
# usage: run-ppdev-test.sh legacy|card KERNEL_DIR EPROM_LOAD_STATIC PORT_HOLDER WORK_DIR
# Exit 77 (skipped) when a tool or the kernel is missing.
set -euo pipefail
scenario=${1:?} kernel=${2:?} program=${3:?} holder=${4:?} work=${5:?}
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
mkdir -p "$work"/root/{modules,bin,etc,proc,sys,dev,tmp}
cd "$work"

# A 512-byte image with every byte value, and a long one that the SIGTERM
# test stops in the middle.
pattern=""
for ((i = 0; i < 512; i++)); do printf -v e '\\%03o' $(((i * 37 + 11) % 256)); pattern+=$e; done
printf "$pattern" >root/image.bin
head -c 65536 /dev/zero >root/big.bin

# The steps, one per line: who runs what, the exit status it must end with,
# the WRITEBYTEs it must make ("LANE OFFSET": all bytes from OFFSET on, or
# only those of one lane; "none": nothing may reach the port; "-": a driver
# load) and a text its output must hold.
steps=() want_status=() want_writes=() want_text=()
step() { steps+=("$1"); want_status+=("$2"); want_writes+=("$3"); want_text+=("${4:-}"); }
case $scenario in
legacy)
  qemu_port=(-parallel file:port.out)
  step "@modules io=0x378 irq=none" 0 -
  step "root --port ppdev --lpt 1 --format bin --offset FF00 /image.bin" 0 "all FF00"
  step "root --port ppdev --lpt 1 --format bin --lane odd --offset 0001 /image.bin" 0 "odd 0001"
  step "root --format bin --offset 1234 /image.bin" 0 "all 1234"
  ;;
card)
  qemu_port=(-chardev file,id=lpt,path=port.out -device isa-parallel,iobase=0x2000,irq=7,chardev=lpt)
  step "root --format bin /image.bin" 1 none "sudo modprobe parport_pc ppdev"
  step "@modules io=0x2000 irq=none" 0 -
  step "root --list-ports" 0 none "stdout LPT 1: /dev/parport0 (0x2000)"
  step "root --format bin --offset 1234 /image.bin" 0 "all 1234"
  step "nolp --format bin /image.bin" 1 none "add your user to it (sudo usermod -aG lp"
  step "inlp --format bin --offset FF00 /image.bin" 0 "all FF00"
  ;;
*) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac
printf '%s\n' "${steps[@]}" >root/steps

writes() { # lane offset -> "address data" per WRITEBYTE, in decimal
  od -An -v -tu1 root/image.bin | tr -s ' ' '\n' | grep -v '^$' |
    awk -v lane="$1" -v offset=$((16#$2)) 'BEGIN { packed = offset } {
      address = (offset + NR - 1) % 65536
      if (lane == "all") print address, $1
      else if ((lane == "odd") == (address % 2 == 1)) print (packed++) % 65536, $1
    }'
}
for ((n = 1; n <= ${#steps[@]}; n++)); do
  wanted=${want_writes[n - 1]}
  case $wanted in
  -) continue ;;
  none) : >writes.$n ;;
  *) writes $wanted >writes.$n ;;
  esac
  # What the port strobes out: the data byte of each WRITEBYTE.
  awk '{ printf "%02x\n", $2 }' writes.$n >expect.$n
  [ "$wanted" = none ] && continue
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
strip -o root/port-holder "$holder"
cp "$kernel"/current/*.ko root/modules/
cp "$here/guest-init.sh" root/init
chmod +x root/init
printf 'root:x:0:0:root:/:/bin/sh\ninlp:x:1000:1000::/:/bin/sh\nnolp:x:1001:1001::/:/bin/sh\n' >root/etc/passwd
printf 'root:x:0:\nlp:x:7:inlp\ninlp:x:1000:\nnolp:x:1001:\n' >root/etc/group
(cd root && find . | cpio -o -H newc --quiet) >initrd.cpio

# Run the guest. Before each step it says "ready N" and waits for a line:
# the host notes the output file's size and answers. After the step, "done N".
: >port.out
declare -A start end status text
coproc GUEST {
  timeout 150 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
    -serial stdio "${qemu_port[@]}" -trace parallel_ioport_write,file=registers.log \
    -kernel "$kernel/current/vmlinuz" -initrd initrd.cpio \
    -append "console=ttyS0 quiet panic=-1 eprom.scenario=$scenario" 2>&1
}
# bash unsets GUEST as soon as QEMU exits, while its output may still be
# read: keep the descriptors and the process id.
guest_out=${GUEST[0]} guest_in=${GUEST[1]} guest_pid=$GUEST_PID
current=""
while IFS= read -r line <&"$guest_out"; do
  line=${line%$'\r'}
  echo "guest| $line"
  read -r tag what n rest <<<"$line" || true
  [ "$tag" = "EPROM-TEST:" ] || continue
  case $what in
  ready) start[$n]=$(stat -c %s port.out); current=$n; echo go >&"$guest_in" ;;
  done) end[$n]=$(stat -c %s port.out); status[$n]=$rest ;;
  stdout | stderr) text[$current]+="$what $n $rest"$'\n' ;;
  keep) keep="$n $rest" ;;
  busy) busy_status=$n; current=busy ;;
  keeper) keeper_status=$n; keeper_active=${rest#active } ;;
  letgo) end[letgo]=$(stat -c %s port.out); letgo="$n $rest"; current=letgo; echo go >&"$guest_in" ;;
  exclusive) exclusive_status=$n; current=exclusive ;;
  holder) holder_status=$n; holder_active=${rest#active } ;;
  end) ended=1 ;;
  esac
done
wait "$guest_pid" 2>/dev/null || true # QEMU's status says nothing: the markers do

output() { # what the port strobed out between two sizes of the file, one byte a line
  tail -c +$(($1 + 1)) port.out | head -c $(($2 - $1)) | od -An -v -tx1 | tr -s ' ' '\n' | grep -v '^$' || true
}
[ "${ended:-}" = 1 ] || fail "the guest did not get to its end"
for ((n = 1; n <= ${#steps[@]}; n++)); do
  what="step $n (${steps[n - 1]})"
  if [ -z "${end[$n]:-}" ]; then fail "$what did not run"; continue; fi
  [ "${status[$n]}" = "${want_status[n - 1]}" ] ||
    fail "$what exited with ${status[$n]}, not ${want_status[n - 1]}: ${text[$n]:-}"
  if [ -n "${want_text[n - 1]}" ] && [[ ${text[$n]:-} != *"${want_text[n - 1]}"* ]]; then
    fail "$what: its output lacks '${want_text[n - 1]}': ${text[$n]:-}"
  fi
  [ -f expect.$n ] || continue
  output "${start[$n]}" "${end[$n]}" >got.$n
  if cmp -s got.$n expect.$n; then
    echo "$what: $(wc -l <got.$n) bytes strobed out, as expected"
  else
    fail "$what: the port's output differs from its WRITEBYTE data (< got, > expected):"
    diff got.$n expect.$n | head -20 >&2 || true
  fi
done

if [ "$scenario" = legacy ]; then
  [ "${keep:-}" = "wrote=yes waiting=yes" ] ||
    fail "the holder did not get its bytes out while a load waited for its port ('${keep:-}')"
  [ "${busy_status:-}" = 1 ] || fail "a claim on a held port exited with '${busy_status:-}', not 1 (busy)"
  [[ ${text[busy]:-} == *"the port is busy"* ]] || fail "the busy load did not say so: ${text[busy]:-}"
  [ "${keeper_status:-}" = 0 ] && [ "${keeper_active:-}" = none ] ||
    fail "the holder ended with '${keeper_status:-}' and left the port '${keeper_active:-}'"
  # The holder that lets go: its 100 bytes, then the waiting load's.
  [ "${letgo:-}" = "0 0" ] || fail "holder and waiting load ended with '${letgo:-}', not '0 0': ${text[letgo]:-}"
  { seq 0 99 | awk '{ printf "%02x\n", $1 }'; writes all 1234 | awk '{ printf "%02x\n", $2 }'; } >expect.letgo
  output "${start[letgo]:-0}" "${end[letgo]:-0}" >got.letgo
  cmp -s got.letgo expect.letgo || fail "the port's output for the let-go test is not the holder's bytes, then the load's"
  [ "${exclusive_status:-}" = 1 ] && [[ ${text[exclusive]:-} == *"holds the port exclusively"* ]] ||
    fail "a load on a port held exclusively ended with '${exclusive_status:-}': ${text[exclusive]:-}"
  [ "${holder_status:-}" = 143 ] || fail "the holder exited with '${holder_status:-}' on SIGTERM, not 143"
  [ "${holder_active:-}" = none ] || fail "the port is still held ('${holder_active:-}') after the holder ended"
fi

# The whole register sequence of each load must stand in QEMU's trace of
# every write to the port, without a gap (before it, the BIOS and the driver
# probe the port).
awk '/parallel_ioport_write/ { sub(/^0x/, "", $5); sub(/^0x/, "", $7); print $5, $7 }' registers.log |
  tr '\n' ' ' >registers.all
for ((n = 1; n <= ${#steps[@]}; n++)); do
  [ -f registers.$n ] || continue
  if grep -qF -f registers.$n registers.all; then
    echo "step $n: $(wc -w <registers.$n | awk '{ print $1 / 2 }') register writes, as expected"
  else
    fail "step $n: its register writes are not in the trace as expected"
  fi
done
exit $failed
