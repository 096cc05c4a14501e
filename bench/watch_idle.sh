#!/usr/bin/env bash
# Wake-ups of an idle watch: the context switches of every thread of the
# watching program (voluntary and not, from /proc/PID/task/*/status) over a
# stretch in which nothing changes, per second; and the same without the
# main thread (in the window that leaves the watch's own thread and Qt's
# pooled threads: its main thread also wakes for the text cursor's blink).
# Three set-ups:
#   eprom-load --watch                 on a local disk: only a change or a signal wakes it
#   eprom-load --watch --poll          the image looked at every second (as on a shared folder)
#   eprom-emulator --watch (offscreen) the window's watch thread, and Qt's event loop
#   bench/watch_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-10}

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && { kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
printf ':00000001FF\r\n' > rom.hex

switches() { # PID [skip-main]
  local total=0 n
  for status in /proc/"$1"/task/*/status; do
    [[ ${2:-} == skip-main && $status == /proc/$1/task/$1/status ]] && continue
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$status" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

idle() { # LABEL COMMAND...
  local label=$1; shift
  "$@" > /dev/null 2>&1 &
  pid=$!
  sleep 2 # started, first load done
  local before after others_before others_after
  before=$(switches "$pid")
  others_before=$(switches "$pid" skip-main)
  sleep "$seconds"
  after=$(switches "$pid")
  others_after=$(switches "$pid" skip-main)
  kill -INT "$pid"; wait "$pid" 2>/dev/null || true; pid=
  awk -v l="$label" -v d=$((after - before)) -v o=$((others_after - others_before)) -v s="$seconds" \
    'BEGIN { printf "%-40s %10.1f %18.1f\n", l, d / s, o / s }'
}

printf '%-40s %10s %18s\n' set-up per_second without_main_thread
idle "eprom-load --watch" "$build/app/eprom-load" --port sim --watch rom.hex
idle "eprom-load --watch --poll" "$build/app/eprom-load" --port sim --watch --poll rom.hex
if [[ -x $build/app/eprom-emulator ]]; then
  QT_QPA_PLATFORM=offscreen idle "eprom-emulator --watch (offscreen)" "$build/app/eprom-emulator" --port sim --watch rom.hex
fi
