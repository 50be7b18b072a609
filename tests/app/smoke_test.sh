#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program on a virtual X server as a file manager starts it,
# with a long recording as its argument: within a second of showing, its
# window is painted (the top of the screenshot is not of one colour) while
# the recording still converts; Esc stops the conversion (the worker process
# goes, no document appears) and ctrl+q quits with exit status 0. The worker
# is held (SIGSTOP) from the moment it appears until Esc is pressed, so that
# the conversion is still going whatever the machine's load.
# Usage: smoke_test.sh PROGRAM RECORDING-GENERATOR
set -euo pipefail

title="Drag acquired data files here to convert them to another format"
limit_ms=1000

if [ "${1:-}" != --inside-x ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export XDG_CONFIG_HOME=$work/config
    # The test's window takes no files meant for another one, nor gives any.
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM
    status=0
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside-x "$1" "$2" "$work" || status=$?
    exit "$status"
fi

program=$2
generator=$3
work=$4
. "$(dirname "$0")/quit_window.sh"

fail() {
    echo "smoke test: $1" >&2
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

# Half an hour of four channels at 20 kHz: seconds to convert.
recording=$work/long.h5
document=$work/long.dvlt
"$generator" --channels 4 --sweeps 1 --samples 40000000 "$recording" >/dev/null ||
    fail "could not generate $recording"

# The number of different pixels in the top 60 rows (menu bar, first
# lines) of an xwd screenshot of 32-bit pixels.
colours() {
    local header
    read -r -a header < <(od -An -tu4 --endian=big -N100 -v "$1" | tr -s ' \n' ' ')
    local size=${header[0]} bpp=${header[11]} stride=${header[12]} ncolours=${header[19]}
    [ "$bpp" = 32 ] || fail "expected 32 bits per pixel in the screenshot, got $bpp"
    od -An -tx4 -v -j $((size + ncolours * 12)) -N $((60 * stride)) "$1" | tr -s ' ' '\n' | sort -u | grep -c .
}
elapsed_ms() { echo $((($(date +%s%N) - start) / 1000000)); }

start=$(date +%s%N)
"$program" "$recording" &
pid=$!

# Screenshots from the moment the window shows; the time counted is when
# the screenshot was taken. The limit counts from the window's showing: the
# program's start on a loaded machine is not the window's business.
window=""
shown=""
painted=""
worker=""
while [ "$(elapsed_ms)" -le $((limit_ms + 30000)) ]; do
    if [ -z "$worker" ]; then
        worker=$(pgrep -P "$pid" | head -n 1) || true
        [ -n "$worker" ] && kill -STOP "$worker"
    fi
    if [ -z "$window" ]; then
        window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && shown=$(elapsed_ms)
    fi
    if [ -n "$window" ]; then
        taken=$(elapsed_ms)
        xwd -id "$window" -silent >"$work/shot.xwd" 2>/dev/null || true
        if [ -s "$work/shot.xwd" ] && [ "$(colours "$work/shot.xwd")" -gt 2 ]; then
            painted=$taken
            break
        fi
    fi
    sleep 0.05
done
[ -n "$window" ] || fail "no window titled \"$title\" appeared"
[ -n "$painted" ] || fail "the window was never painted"
[ $((painted - shown)) -le "$limit_ms" ] ||
    fail "the window was painted only $((painted - shown)) ms after it was shown"
[ -e "$document" ] && fail "the conversion ended before the window was painted"
# The worker may start only once the window is up.
for _ in $(seq 1 100); do
    [ -n "$worker" ] && break
    worker=$(pgrep -P "$pid" | head -n 1) || true
    [ -n "$worker" ] && kill -STOP "$worker" && break
    sleep 0.05
done
[ -n "$worker" ] && pgrep -P "$pid" >/dev/null || fail "no worker converts $recording"

# Without a window manager nothing gives the window the keyboard.
xdotool windowfocus --sync "$window"
xdotool key Escape
kill -CONT "$worker" 2>/dev/null || true
for _ in $(seq 1 50); do
    pgrep -P "$pid" >/dev/null || break
    sleep 0.1
done
pgrep -P "$pid" >/dev/null && fail "Esc did not stop the conversion"
[ -e "$document" ] && fail "the stopped conversion left $document"
quit_window "$window"
echo "smoke test: shown after $shown ms, painted after $painted ms while converting; Esc stopped it; window closed, exit status 0"
