#!/usr/bin/env bash
# Runs the fuzz targets of a build tree: first every kept crash input under
# fuzz/regressions/TARGET (each must now pass), then fresh fuzzing from the
# committed seeds for SECONDS per target. New corpus entries and any crash
# input go to a scratch folder, never into the committed seeds.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 seconds=$2; shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(text_loader_fuzz binary_loader_fuzz hex_fields_fuzz format_guess_fuzz elf_image_fuzz)

# Targets run side by side, one per CPU (EPROM_FUZZ_JOBS sets how many):
# each still fuzzes for SECONDS, and the run takes a share of the time.
jobs=${EPROM_FUZZ_JOBS:-$(nproc)}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One target: its kept crash inputs, then fuzzing; status 1 on a crash.
fuzz_target() {
  local t=$1 exe="$build/fuzz/$1"
  if compgen -G "$here/regressions/$t/*" >/dev/null; then
    "$exe" "$here/regressions/$t"/* 2>"$scratch/$t.regressions.log" ||
      { cat "$scratch/$t.regressions.log" >&2; echo "fuzz: $t fails a kept crash input" >&2; return 1; }
  fi
  mkdir -p "$scratch/$t/corpus" "$scratch/$t/artifacts"
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/$t/artifacts/" \
       "$scratch/$t/corpus" "$here/corpus/$t" 2>"$scratch/$t.log"; then
    tail -n 40 "$scratch/$t.log" >&2
    local keep
    keep=$(mktemp -d /tmp/eprom-fuzz-crash-XXXXXX)
    cp -r "$scratch/$t/artifacts/." "$keep/"
    echo "fuzz: $t found a crash; input kept in $keep" >&2
    return 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$scratch/$t.log" | sed "s/^/$t: /"
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  running=$((running + 1))
done
for ((; running > 0; running--)); do
  wait -n || failed=1
done
exit $failed
