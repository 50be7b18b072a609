# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the X tests: quit_window WINDOW quits the program (whose process
# is $pid) with the Exit shortcut and fails unless it ends with status 0.
quit_window() {
    # Without a window manager nothing gives the window the keyboard.
    xdotool windowfocus --sync "$1"
    xdotool key ctrl+q
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not quit on ctrl+q"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program exited with status $status"
}
