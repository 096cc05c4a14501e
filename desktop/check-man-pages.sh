#!/usr/bin/env bash
# The manual pages as groff and man read them: any warning fails, such as a
# text line that starts with a dot or a quote and so is taken for a request
# (".bss; ..." is the unknown macro "bss;", and the rest of the line is lost).
#   check-man-pages.sh PAGE...
# Exit status 77: groff or man is missing (scripts/install-deps.sh installs them).
set -euo pipefail
for tool in groff man; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 77; }
done
failed=0
for page in "$@"; do
    warnings=$( {
        groff -man -ww -z "$page"
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null
    } 2>&1 )
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        failed=1
    else
        echo "$page: no warnings"
    fi
done
exit "$failed"
