#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the source files that do not start with the project's licence line
# (SPDX-License-Identifier: GPL-3.0-or-later), and fails when there are any.
# With --add it puts the line into them instead, as a comment in each file's
# syntax: first, or right after a "#!" line or an XML declaration.
# Usage: check-spdx.sh [--add] [SOURCE_DIR]
set -euo pipefail

add=false
if [ "${1:-}" = --add ]; then add=true; shift; fi
cd "${1:-$(dirname "$0")/..}"

identifier='SPDX-License-Identifier: GPL-3.0-or-later'

# The comment that carries the line in a file, or nothing for files that are
# not sources (documents, licence texts, recordings, Debian's copyright file).
comment_for() {
    local name=${1##*/}
    name=${name%.in}
    case $name in
        *.cpp | *.h | *.c | *.hpp) echo "// $identifier" ;;
        CMakeLists.txt | *.cmake | *.sh | *.py | *.desktop) echo "# $identifier" ;;
        *.[1-9]) echo ".\\\" $identifier" ;;
        *.xml | *.svg) echo "<!-- $identifier -->" ;;
        *.* | LICENSE | THIRD-PARTY-NOTICES | copyright) ;;
        *) if head -c 2 "$1" | grep -q '^#!'; then echo "# $identifier"; fi ;;
    esac
}

# Tracked files and new ones not ignored, so that a file added by anyone is
# caught before it is committed; outside a checkout, every file but builds.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files --cached --others --exclude-standard)
else
    files=$(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||')
fi

missing=0
while IFS= read -r file; do
    [ -s "$file" ] || continue
    comment=$(comment_for "$file")
    [ -n "$comment" ] || continue
    head -n 2 "$file" | grep -qF "$identifier" && continue
    if $add; then
        comment=${comment//\\/\\\\}
        # The line goes after a first line that must stay first.
        if head -n 1 "$file" | grep -q '^#!\|^<?xml'; then
            sed -i "1a\\
$comment" "$file"
        else
            sed -i "1i\\
$comment" "$file"
        fi
    else
        echo "$file"
        missing=$((missing + 1))
    fi
done <<<"$files"

if [ "$missing" -gt 0 ]; then
    echo "check-spdx.sh: $missing source file(s) above lack the line '$identifier' (scripts/check-spdx.sh --add puts it in)" >&2
    exit 1
fi
