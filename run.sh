#!/usr/bin/env bash
# Sets up, builds and starts the desktop program eprom-emulator.
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it says so,
# shows the command-line loader at work on the bundled sample instead, and
# prints how to start the windows on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
# Only the programs this script starts: the tests, benchmarks and the
# package's extras are test.sh's and cpack's to build.
cmake --build build -j "$(nproc)" --target eprom-emulator eprom-load

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/app/eprom-emulator "$@"
fi

cat >&2 <<'MSG'
run.sh: no display: DISPLAY and WAYLAND_DISPLAY are not set, so the desktop
program eprom-emulator cannot open its windows here. To see them on a virtual
X server (package xvfb), run for instance:

    xvfb-run -a -s "-screen 0 1280x1024x24" build/app/eprom-emulator

Meanwhile, the command-line loader downloads the bundled sample into the
simulated emulator:
MSG
./build/app/eprom-load --format bin --offset "0100 " --dump build/sample-memory.bin samples/sample.bin
echo "Emulator memory from 0100:"
od -A x -t x1 -j 0x100 -N 32 build/sample-memory.bin
