#!/usr/bin/env bash
# Sets up and runs the whole test suite: a normal build, then the same suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
# ./test.sh --quick skips the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build
if [ "${1:-}" != "--quick" ]; then
  run_suite build-asan -DEPROM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
