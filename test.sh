#!/usr/bin/env bash
# Sets up and runs the whole test suite: a normal build, then the same suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
# ./test.sh --quick skips the sanitizer build and the fuzz smoke runs.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
jobs=$(nproc)

# The core (link/, loaders/, control/) keeps to .clang-format: a file that
# drifts fails the run here, before anything is built.
find link loaders control \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format-14 --dry-run --Werror

passed=0
failed=0
skipped=0
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local log="$dir/ctest-summary.log" status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$log" || status=$?
  # "100% tests passed, 0 tests failed out of 52"
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    local skips
    skips=$(grep -c -E '\*\*\*Skipped' "$log" || true)
    passed=$((passed + total - bad - skips))
    failed=$((failed + bad))
    skipped=$((skipped + skips))
  fi
  return "$status"
}

run_suite build -DEPROM_BUILD_BENCH=ON
if [ "${1:-}" != "--quick" ]; then
  run_suite build-asan -DEPROM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  # The fuzz targets (clang, ASan + UBSan): every kept crash input, then a
  # short run from the committed seeds. EPROM_FUZZ_SECONDS sets its length.
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DEPROM_BUILD_FUZZ=ON \
    -DEPROM_BUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target text_loader_fuzz binary_loader_fuzz hex_fields_fuzz format_guess_fuzz elf_image_fuzz
  fuzz/run.sh build-fuzz "${EPROM_FUZZ_SECONDS:-20}"
fi

echo "ctest: $passed passed, $failed failed, $skipped skipped"
