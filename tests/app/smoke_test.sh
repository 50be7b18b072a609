#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program on a virtual X server: waits for its window, converts
# a long recording chosen in the open dialog and checks, on screenshots taken
# while it converts, that the window already shows the file's first line and
# a status line; then quits it with the Exit shortcut and expects exit
# status 0.
# Usage: smoke_test.sh PROGRAM RECORDING-GENERATOR
set -euo pipefail

title="Drag acquired data files here to convert them to another format"

if [ "${1:-}" != --inside-x ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export XDG_CONFIG_HOME=$work/config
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

# Half an hour of four channels at 20 kHz: long enough to be seen
# converting.
recording=$work/long.h5
document=$work/long.dvlt
"$generator" --channels 4 --sweeps 1 --samples 40000000 "$recording" >/dev/null ||
    fail "could not generate $recording"

# dark_pixels SCREENSHOT FIRST-ROW ROWS: pixels of the rows, within the first
# 400 columns, whose red, green and blue are all below 80 (text; not the grey
# placeholder). Screenshots are xwd files of 32-bit pixels.
dark_pixels() {
    local file=$1 first=$2 rows=$3
    local header
    read -r -a header < <(od -An -tu4 --endian=big -N100 -v "$file" | tr -s ' \n' ' ')
    local size=${header[0]} height=${header[5]} order=${header[7]} bpp=${header[11]} stride=${header[12]}
    local colours=${header[19]}
    [ "$bpp" = 32 ] || fail "expected 32 bits per pixel in the screenshot, got $bpp"
    [ "$first" -ge 0 ] || first=$((height + first))
    # The byte order puts the unused byte last (LSB first) or first.
    od -An -tu1 -v -w"$stride" -j $((size + colours * 12 + first * stride)) -N $((rows * stride)) "$file" |
        awk -v skip=$((order == 0 ? 0 : 1)) '{
            for (i = 0; i < 400; i++) {
                k = 4 * i + skip
                if ($(k + 1) < 80 && $(k + 2) < 80 && $(k + 3) < 80) n++
            }
        } END { print n + 0 }'
}
text_pixels() { dark_pixels "$1" 0 100; }
status_pixels() { dark_pixels "$1" -24 24; }

"$program" &
pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1) ||
    fail "no window titled \"$title\" appeared"
[ -n "$window" ] || fail "no window titled \"$title\" appeared"

# Without a window manager nothing gives the window the keyboard.
xdotool windowfocus --sync "$window"
xdotool key ctrl+o
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name "Select one or more files to open" | head -n 1) ||
    fail "the open dialog did not appear on ctrl+o"
# Away from the window, so that nothing of it is left on the window's pixels.
xdotool windowmove --sync "$dialog" 0 600
sleep 0.5
xwd -id "$window" -silent >"$work/before.xwd"
text_before=$(text_pixels "$work/before.xwd")
status_before=$(status_pixels "$work/before.xwd")

xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "$recording"
xdotool key Return

# A screenshot counts when the document is not there yet after it was taken:
# the document replaces nothing until the conversion's very end.
shown=""
for _ in $(seq 1 200); do
    xwd -id "$window" -silent >"$work/during.xwd"
    [ -e "$document" ] && break
    if [ "$(text_pixels "$work/during.xwd")" -gt "$text_before" ] &&
        [ "$(status_pixels "$work/during.xwd")" -gt "$status_before" ]; then
        shown=yes
        break
    fi
done
[ -n "$shown" ] || fail "no screenshot taken while converting showed the first line and a status line"

for _ in $(seq 1 600); do
    [ -e "$document" ] && break
    sleep 0.1
done
[ -e "$document" ] || fail "the conversion did not end"
# The program handles events again once the conversion is done.
quit_window "$window"
echo "smoke test: the first line and the progress shown while converting; window closed, exit status 0"
