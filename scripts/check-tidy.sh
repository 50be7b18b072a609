#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs clang-tidy with the checks of .clang-tidy over the product's sources
# (not the tests) and fails on any finding, naming its file and line.
# Uses the compile commands of build/ (configures it when they are missing).
# Usage: check-tidy.sh [FILE...]   (default: every product source)
# JOBS sets how many files are checked at once (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(app cli engine wavesurfer document hdf5 ui settings generator platform)
build=build
jobs=${JOBS:-2}

tidy=clang-tidy-14
command -v "$tidy" >/dev/null || ./scripts/install-missing.sh "$tidy"
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

if [ $# -gt 0 ]; then
    candidates=("$@")
else
    mapfile -t candidates < <(for folder in "${folders[@]}"; do
        git ls-files --cached --others --exclude-standard -- "$folder/*.cpp"
    done)
fi
# Only what this platform compiles has compile commands (the Windows-only
# sources are checked where they are built).
compiled=$(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/^"file": *"//; s/"$//')
files=()
for file in "${candidates[@]}"; do
    if grep -qxF "$PWD/$file" <<<"$compiled"; then files+=("$file"); fi
done
[ ${#files[@]} -gt 0 ] || { echo "check-tidy.sh: no files to check" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
started=$SECONDS
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'name=$(echo "$1" | tr / _); "$0" -p "$2" --quiet "$1" >"$3/$name.out" 2>&1; echo $? >"$3/$name.rc"' \
    "$tidy" {} "$build" "$out"

# One line per finding (a header's finding is reported once), paths from the top folder.
failed=0
findings=$(cat "$out"/*.out | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$PWD/||" | sort -u || true)
for file in "${files[@]}"; do
    name=$(echo "$file" | tr / _)
    # A failure without a finding (clang-tidy itself failed) is shown whole.
    if [ "$(cat "$out/$name.rc")" != 0 ] && ! grep -qE ': (warning|error): ' "$out/$name.out"; then
        cat "$out/$name.out" >&2
        failed=1
    fi
done
if [ -n "$findings" ]; then
    echo "$findings"
    echo "check-tidy.sh: $(echo "$findings" | wc -l) finding(s) in ${#files[@]} files ($((SECONDS - started)) s); $tidy -p $build FILE shows them in full" >&2
    exit 1
fi
if [ "$failed" -ne 0 ]; then
    echo "check-tidy.sh: $tidy failed" >&2
    exit 1
fi
echo "check-tidy.sh: ${#files[@]} files without findings ($((SECONDS - started)) s)"
