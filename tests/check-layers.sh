#!/usr/bin/env bash
# The core's layers, lowest first: link, loaders, control. A file may include
# headers of its own layer and of those below it, never of one above; the
# core includes nothing of the two front ends (ui, app), and the windows
# nothing of the command line. The build enforces the same for calls: each
# layer's library links only the one below it.
#   tests/check-layers.sh SOURCE_DIR
set -u
cd "${1:-.}" || exit 2
layers=(link loaders control)
status=0
check() { # folder, then the folders it must not include from
  local dir=$1; shift
  local forbidden
  forbidden=$(IFS='|'; echo "$*")
  local hits
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($forbidden)/" "$dir"/*.h "$dir"/*.cpp 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "$dir/ includes from a layer above it:"
    echo "$hits" | sed 's/^/  /'
    status=1
  fi
}
for i in "${!layers[@]}"; do
  check "${layers[$i]}" "${layers[@]:$((i + 1))}" ui app
done
check ui app
check ui/support app
[ "$status" -eq 0 ] && echo "layers: no include from above"
exit "$status"
