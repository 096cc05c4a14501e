#!/usr/bin/env bash
# Takes again the pictures of the windows that README.md shows (docs/*.png):
# the window-manager test loads a small image into each simulated emulator,
# then shows the main window, the setup dialog, the About box, the help
# window and the Load Report one after another under openbox on Xvfb, and
# saves each one's frame as the X server has it. Run it after a change to
# how the windows look, and commit the pictures with the change.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target WindowManagerTest
mkdir -p docs
status=0
EPROM_SCREENSHOTS="$PWD/docs" tests/ui/wm/run-under-openbox.sh build/tests/ui/WindowManagerTest picturesOfTheWindows \
  || status=$?
if [ "$status" -ne 0 ]; then
  echo "screenshots.sh: the pictures were not taken (status $status)" >&2
  exit "$status"
fi
ls -l docs/*.png
