#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one cross-built unit test under Wine: the cross build's ctest puts
# this script before each test program (its cross-compiling emulator).
# Usage: run_unit_test.sh TEMPLATE PROGRAM [ARGUMENTS...]
# Each test runs alone in a Wine prefix of its own, copied from TEMPLATE
# (made once), on a virtual display of its own: tests side by side share no
# registry (the settings store), no named pipe, no desktop, and no display
# is needed.
set -euo pipefail
template="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
wine_run() { "$here/../../scripts/wine-run.sh" "$@"; }
export WINEDEBUG=-all
# A crash ends the program, as a test run wants, instead of starting the
# debugger; nothing is added to the Linux desktop's menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine hands QT_* variables to the program only as WINEQT_*. Without a
# console, Qt Test would write to the debugger channel.
export WINEQT_FORCE_STDERR_LOGGING=1
unset WAYLAND_DISPLAY

# The template, made again for another Wine; tests/windows/wine_test.sh
# makes the same one under the same lock.
mkdir -p "$(dirname "$template")"
(
    flock 9
    wine_version="$(wine --version 2>/dev/null || true)"
    if [ ! -f "$template/system.reg" ] || [ "$(cat "$template.version" 2>/dev/null)" != "$wine_version" ]; then
        rm -rf "$template"
        WINEPREFIX="$template" wine_run wineboot.exe -i >/dev/null 2>&1 || true
        WINEPREFIX="$template" wineserver -w
        echo "$wine_version" >"$template.version"
    fi
) 9>"$(dirname "$template")/build.lock"

work="$(mktemp -d)"
xvfb=""
cleanup() {
    WINEPREFIX="$work/wine" wineserver -k 2>/dev/null || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# Linked, not copied (700 MB); the registry, which Wine rewrites, copied.
cp -al "$template" "$work/wine"
for registry in "$work"/wine/*.reg; do
    cp --remove-destination "$template/$(basename "$registry")" "$registry"
done
export WINEPREFIX="$work/wine"

# The widgets run on Qt's Windows platform, as for a user, which Wine draws
# on X. (Qt's display-less platforms either need FreeType, which the SDK's
# Qt lacks, or crash in its message boxes.)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    echo "run_unit_test.sh: the virtual display did not start (Xvfb)" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
# A test program always prints its first line; a run that fails having
# printed nothing never started (Wine, on a loaded machine, now and then),
# so it is tried once more.
# Its output goes to a file, not a pipe: Wine's own processes (its server, a
# console host) inherit it and may outlive the program by minutes, and a pipe
# would not end before they do.
status=0
wine_run "$@" >"$work/output" 2>&1 || status=$?
cat "$work/output"
if [ "$status" -ne 0 ] && [ ! -s "$work/output" ]; then
    echo "run_unit_test.sh: the program ended ($status) before printing anything; running it again" >&2
    status=0
    wine_run "$@" >"$work/output" 2>&1 || status=$?
    cat "$work/output"
fi
exit "$status"
