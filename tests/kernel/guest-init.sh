#!/bin/busybox sh
# /init of the test's initramfs: loads the kernel's parallel-port driver and
# runs the loads that /steps lists, one per line, each gated by the host so
# that it can note where in the port's output file every load begins and
# ends. Everything it reports goes to the serial console as "EPROM-TEST:"
# lines.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec </dev/ttyS0 >/dev/ttyS0 2>&1

# Module load order matters: the core, the PC driver, then ppdev. Without
# irq=none the driver would add the interrupt-enable bit to every control
# value it writes.
insmod /modules/parport.ko
insmod /modules/parport_pc.ko io=0x378 irq=none
insmod /modules/ppdev.ko
echo "EPROM-TEST: parport0 base-addr $(cat /proc/sys/dev/parport/parport0/base-addr)"

n=0
while read -r args <&3; do
  n=$((n + 1))
  echo "EPROM-TEST: ready $n"
  read -r go
  # shellcheck disable=SC2086
  /eprom-load $args >/tmp/out 2>/tmp/err
  echo "EPROM-TEST: done $n $?"
  sed 's/^/EPROM-TEST: stdout /' /tmp/out
  sed 's/^/EPROM-TEST: stderr /' /tmp/err
done 3</steps

# A port that another program holds: a slow load keeps it claimed while a
# second load tries to claim it. The second must give up within its time
# limit and say the port is busy; SIGTERM then stops the first cleanly.
/eprom-load --port ppdev --format bin --delay 9999 /image.bin >/dev/null 2>&1 &
holder=$!
while [ "$(cat /proc/sys/dev/parport/parport0/devices/active)" = none ]; do sleep 0.1; done
/eprom-load --port ppdev --format bin /image.bin >/tmp/out 2>/tmp/err
echo "EPROM-TEST: busy $?"
sed 's/^/EPROM-TEST: stderr /' /tmp/err
kill -TERM $holder
wait $holder
echo "EPROM-TEST: holder $? active $(cat /proc/sys/dev/parport/parport0/devices/active)"

echo "EPROM-TEST: end"
poweroff -f
