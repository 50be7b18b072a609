#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every C++ source file of the tree is formatted exactly as
# .clang-format says, and names the file and line of each difference.
# With --fix it formats them instead.
# Usage: check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
if [ "${1:-}" = --fix ]; then fix=true; shift; fi

# Each version of the formatter lays out some code differently: the tree
# is checked with the one it was formatted with.
formatter=clang-format-14
command -v "$formatter" >/dev/null || ./scripts/install-missing.sh "$formatter"

# Tracked files and new ones not ignored; outside a checkout, every file but builds.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o -path ./.git -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
existing=()
for file in "${files[@]}"; do
    [ -f "$file" ] && existing+=("$file")
done

if $fix; then
    "$formatter" -i --style=file "${existing[@]}"
    exit 0
fi

# One line per place that differs: FILE:LINE:COLUMN: error: code should be clang-formatted
if ! output=$("$formatter" --dry-run --style=file "${existing[@]}" 2>&1); then
    echo "$output" >&2
    echo "check-format.sh: $formatter failed" >&2
    exit 1
fi
report=$(echo "$output" | grep -E '^[^ ].*:[0-9]+:[0-9]+: ' || true)
if [ -n "$report" ]; then
    echo "$report"
    count=$(echo "$report" | wc -l)
    files_count=$(echo "$report" | cut -d: -f1 | sort -u | wc -l)
    echo "check-format.sh: $count place(s) in $files_count file(s) differ from .clang-format (scripts/check-format.sh --fix formats them)" >&2
    exit 1
fi
echo "check-format.sh: ${#existing[@]} files formatted as .clang-format says"
