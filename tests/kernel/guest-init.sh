#!/bin/busybox sh
# /init of the test's initramfs. Runs the lines of /steps one by one, each
# gated by the host so that it can note where in the port's output file each
# begins and ends; a line is "WHO ARGS": @modules loads the parallel-port
# driver with parport_pc's parameters ARGS, root or a user name runs
# eprom-load ARGS as that user. Then, in the legacy scenario, the loads that
# meet a port another program holds. Everything it reports goes to the
# serial console as "EPROM-TEST:" lines.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec </dev/ttyS0 >/dev/ttyS0 2>&1
scenario=$(sed -n 's/.*eprom\.scenario=\([a-z]*\).*/\1/p' /proc/cmdline)

# Module load order matters: the core, the PC driver, then ppdev. Without
# irq=none the driver would add the interrupt-enable bit to every control
# value it writes. Debian's udev rule gives the nodes to group lp, mode 0660;
# devtmpfs alone makes them root:root 0600.
modules() {
  insmod /modules/parport.ko && insmod /modules/parport_pc.ko "$@" && insmod /modules/ppdev.ko &&
    chgrp lp /dev/parport* && chmod 0660 /dev/parport*
}

n=0
while read -r who args <&3; do
  n=$((n + 1))
  echo "EPROM-TEST: ready $n"
  read -r go
  # shellcheck disable=SC2086
  case $who in
  @modules) modules $args >/tmp/out 2>/tmp/err ;;
  root) /eprom-load $args >/tmp/out 2>/tmp/err ;;
  *) su -s /bin/sh "$who" -c "/eprom-load $args" >/tmp/out 2>/tmp/err ;;
  esac
  echo "EPROM-TEST: done $n $?"
  sed 's/^/EPROM-TEST: stdout /' /tmp/out
  sed 's/^/EPROM-TEST: stderr /' /tmp/err
done 3</steps

if [ "$scenario" = legacy ]; then
  active() { cat /proc/sys/dev/parport/parport0/devices/active; }
  held() { while [ "$(active)" = none ]; do sleep 0.1; done; }
  # A load started in the background; its status lands in /tmp/waiter.
  waiter() { (/eprom-load "$@" >/tmp/out 2>/tmp/err; echo $? >/tmp/waiter) & }

  # Another program holds the port and goes on writing while a load waits
  # for it: it must get its bytes out while the load is still waiting (a
  # claim that slept in the kernel would stall it), and the load gives up
  # after its time limit, saying the port is busy.
  rm -f /tmp/wrote /tmp/waiter
  /port-holder /dev/parport0 50 keep /tmp/wrote &
  keeper=$!
  held
  waiter --port ppdev --format bin /image.bin
  sleep 0.5
  kill -USR1 $keeper
  while [ ! -e /tmp/wrote ] && [ ! -e /tmp/waiter ]; do sleep 0.05; done
  echo "EPROM-TEST: keep wrote=$([ -e /tmp/wrote ] && echo yes) waiting=$([ -e /tmp/waiter ] || echo yes)"
  while [ ! -e /tmp/waiter ]; do sleep 0.1; done
  echo "EPROM-TEST: busy $(cat /tmp/waiter)"
  sed 's/^/EPROM-TEST: stderr /' /tmp/err
  kill -TERM $keeper
  wait $keeper
  echo "EPROM-TEST: keeper $? active $(active)"

  # The holder lets go within the wait: the load goes on, after it.
  rm -f /tmp/wrote /tmp/waiter
  echo "EPROM-TEST: ready letgo"
  read -r go
  /port-holder /dev/parport0 100 release /tmp/wrote &
  holder=$!
  held
  waiter --port ppdev --format bin --offset 1234 /image.bin
  sleep 0.5
  kill -USR1 $holder
  wait $holder
  status=$?
  while [ ! -e /tmp/waiter ]; do sleep 0.1; done
  echo "EPROM-TEST: letgo $status $(cat /tmp/waiter)"
  read -r go # the host notes where the output ends
  sed 's/^/EPROM-TEST: stderr /' /tmp/err

  # A program that holds the port exclusively: the load says so.
  /port-holder /dev/parport0 0 exclusive /tmp/wrote &
  holder=$!
  held
  /eprom-load --port ppdev --format bin /image.bin >/tmp/out 2>/tmp/err
  echo "EPROM-TEST: exclusive $?"
  sed 's/^/EPROM-TEST: stderr /' /tmp/err
  kill -TERM $holder
  wait $holder

  # SIGTERM stops a long load cleanly and the port is free again.
  /eprom-load --port ppdev --format bin --delay 9999 /big.bin >/dev/null 2>&1 &
  holder=$!
  held
  kill -TERM $holder
  wait $holder
  echo "EPROM-TEST: holder $? active $(active)"
fi

echo "EPROM-TEST: end"
poweroff -f
