#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program on a virtual X server: waits for its window, quits it
# with the Exit shortcut and expects exit status 0. Given a recording, starts
# the program with a copy of it and first waits for its document to appear;
# then starts the program again with another copy, which hands it to the
# window and ends at once, leaving the one window to convert it.
# Usage: argument_test.sh PROGRAM [RECORDING]
set -euo pipefail

title="Drag acquired data files here to convert them to another format"

if [ "${1:-}" != --inside-x ]; then
    program=$1
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export XDG_CONFIG_HOME=$work/config
    # The test's window takes no files meant for another one, nor gives any.
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM
    arguments=()
    if [ -n "${2:-}" ]; then
        # A relative path, as typed in a terminal.
        cp "$2" "$work/recording.h5"
        cp "$2" "$work/second.h5"
        cd "$work"
        arguments=(recording.h5)
    fi
    status=0
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside-x "$program" "${arguments[@]}" || status=$?
    exit "$status"
fi

program=$2
shift 2
. "$(dirname "$0")/quit_window.sh"
"$program" "$@" &
pid=$!

fail() {
    echo "smoke test: $1" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
}

window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1) ||
    fail "no window titled \"$title\" appeared"
[ -n "$window" ] || fail "no window titled \"$title\" appeared"

if [ $# -gt 0 ]; then
    document=${1%.h5}.dvlt
    for _ in $(seq 1 300); do
        [ -s "$document" ] && break
        sleep 0.1
    done
    [ -s "$document" ] || fail "$document did not appear for the recording given on the command line"

    second_status=0
    timeout 20 "$program" second.h5 || second_status=$?
    [ "$second_status" = 0 ] || fail "a second start with second.h5 ended with status $second_status"
    for _ in $(seq 1 300); do
        [ -s second.dvlt ] && break
        sleep 0.1
    done
    [ -s second.dvlt ] || fail "the window did not convert second.h5, handed over by a second start"
    windows=$(xdotool search --onlyvisible --name "$title" | wc -l)
    [ "$windows" = 1 ] || fail "$windows windows after the second start, expected 1"
fi

quit_window "$window"
echo "smoke test: window shown${1:+, $1 converted, second.h5 handed over and converted} and closed, exit status 0"
