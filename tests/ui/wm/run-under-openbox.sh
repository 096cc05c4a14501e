#!/usr/bin/env bash
# Runs one program on a virtual X server (Xvfb, 96 dpi) under the openbox
# window manager, so that windows get real frames: run-under-openbox.sh PROGRAM [ARGS...]
# Exits 77 (skipped) where Xvfb, openbox or the X tools the tests use are
# missing, otherwise with the program's exit status.
set -u

for tool in Xvfb openbox xprop xwininfo xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done

workdir=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the fd given.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 -dpi 96 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$workdir/display" ] && break
  sleep 0.1
done
if [ ! -s "$workdir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$workdir/display")"

openbox >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "openbox did not start:" >&2
  cat "$workdir/openbox.log" >&2
  exit 1
fi

export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$workdir"
# Qt's own settings (the file dialog's column widths among them) start
# fresh, whatever the user's ~/.config/QtProject.conf holds.
export XDG_CONFIG_HOME="$workdir/config"
# No session bus in this private X session: without this, libdbus tries to
# start one for Qt and, failing, leaks its buffer (LeakSanitizer sees it).
export DBUS_SESSION_BUS_ADDRESS=disabled:
"$@"
