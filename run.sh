#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

# Until the desktop windows exist: download the bundled sample into the
# simulated emulator and show what happened.
./build/app/eprom-load --format bin --offset "0100 " --dump build/sample-memory.bin samples/sample.bin
echo "Emulator memory from 0100:"
od -A x -t x1 -j 0x100 -N 32 build/sample-memory.bin
