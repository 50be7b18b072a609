#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs under Wine, against the Linux build's documents.
# Usage: wine_test.sh documents|crash|window|installer SOURCE_DIR BUILD_DIR LINUX_DRAV_CONVERT
# Builds the Windows programs first (scripts/build-windows.sh, into
# BUILD_DIR/windows: only what changed). Exits 77 (skipped) without the
# Windows SDK.
set -euo pipefail
what="$1"
source_dir="$2"
build_dir="$3"
linux_convert="$4"
sdk="${DRAV_WINDOWS_SDK:-$HOME/.cache/drav-windows-sdk}"
recordings="${DRAV_REAL_RECORDINGS:-$source_dir/../shared/fixtures/wavesurfer}"

if [ ! -f "$sdk/versions" ]; then
    echo "SKIPPED: no Windows SDK in $sdk; scripts/windows-sdk.sh builds it (about 45 min on 2 cores)"
    exit 77
fi
for tool in makensis xvfb-run import; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is missing; scripts/windows-sdk.sh installs what the Windows build needs"
        exit 77
    fi
done

if [ "$what" = crash ] && [ ! -d "$source_dir/engine" ]; then
    echo "SKIPPED: the Windows build converts in its own process until the engine's worker is merged"
    exit 77
fi

windows="$build_dir/windows"
mkdir -p "$windows"
# Tests side by side build once; the others wait and find it done.
(
    flock 9
    DRAV_WINDOWS_BUILD="$windows" "$source_dir/scripts/build-windows.sh" >"$windows/build.log" 2>&1 ||
        { cat "$windows/build.log"; exit 1; }
) 9>"$windows/build.lock"
version="$(sed -n 's/^project(DravFileConverter VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
stage="$windows/package/DravFileConverter-$version"

work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Nothing of the Linux programs' settings is touched.
export XDG_CONFIG_HOME="$work/config"
wine_pid=""
cleanup() {
    [ -n "$wine_pid" ] && kill "$wine_pid" 2>/dev/null || true
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wine_run() { "$source_dir/scripts/wine-run.sh" "$@"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
# The prefix is made once per test (Wine does it at the first start).
wineboot_start=$SECONDS
wine_run wineboot.exe -i >/dev/null 2>&1 || true
wineserver -w
echo "Wine prefix made in $((SECONDS - wineboot_start)) s"

# Documents of the same recordings by both builds, byte for byte.
same_documents() {
    local linux="$1" windows="$2" count=0
    while IFS= read -r -d '' document; do
        local relative="${document#"$linux"/}"
        [ -f "$windows/$relative" ] || fail "the Windows build made no $relative"
        cmp -s "$document" "$windows/$relative" || fail "$relative differs between the Linux and the Windows build"
        count=$((count + 1))
    done < <(find "$linux" -name '*.dvlt' -print0)
    [ "$count" -gt 0 ] || fail "the Linux build made no document in $linux"
    local windows_count
    windows_count="$(find "$windows" -name '*.dvlt' | wc -l)"
    [ "$windows_count" -eq "$count" ] || fail "the Windows build made $windows_count documents, the Linux build $count"
    echo "$count documents identical"
}

case "$what" in
documents)
    mkdir -p "$work/in" "$work/linux" "$work/windows"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/"
    "$linux_convert" --output-dir "$work/linux/demo" "$work/in" >/dev/null
    wine_run "$stage/drav-convert.exe" --output-dir "$work/windows/demo" "$work/in" >/dev/null ||
        fail "drav-convert.exe could not convert the demo recording"
    if [ -d "$recordings" ]; then
        # Some real recordings are meant to fail: both builds must agree.
        linux_status=0
        windows_status=0
        "$linux_convert" --output-dir "$work/linux/real" "$recordings" >"$work/linux.txt" || linux_status=$?
        wine_run "$stage/drav-convert.exe" --output-dir "$work/windows/real" "$recordings" >"$work/windows.txt" ||
            windows_status=$?
        [ "$linux_status" -eq "$windows_status" ] ||
            fail "exit status $windows_status on Windows, $linux_status on Linux for $recordings"
        # The lines name the recordings by the same paths (Windows joins
        # a folder and a name with its own separator): they are equal too.
        diff <(tr -d '\r' <"$work/windows.txt" | tr '\\' /) "$work/linux.txt" || fail "the lines differ"
    else
        echo "no real recordings in $recordings: only the demo is compared"
    fi
    same_documents "$work/linux" "$work/windows"

    # Names beyond ASCII and beyond the ANSI code page, given directly and
    # found in a folder.
    mkdir -p "$work/names"
    cp "$source_dir/demo/demo_recording.h5" "$work/names/Zellé_µ.h5"
    cp "$source_dir/demo/demo_recording.h5" "$work/names/記録.h5"
    wine_run "$stage/drav-convert.exe" "$work/names/記録.h5" >/dev/null || fail "記録.h5 did not convert"
    cmp -s "$work/names/記録.dvlt" "$work/linux/demo/demo_recording.dvlt" || fail "記録.dvlt differs from the demo's"
    rm "$work/names/記録.dvlt"
    wine_run "$stage/drav-convert.exe" "$work/names" >/dev/null || fail "the folder of non-ASCII names did not convert"
    for name in Zellé_µ 記録; do
        cmp -s "$work/names/$name.dvlt" "$work/linux/demo/demo_recording.dvlt" || fail "$name.dvlt differs from the demo's"
    done
    echo "non-ASCII names convert"
    ;;

crash)
    # A recording that crashes the library in the middle of a run fails
    # alone; the files after it convert.
    mkdir -p "$work/in" "$work/linux"
    cp "$source_dir/tests/cli/crashing_recording.h5" "$work/in/b_crashing.h5"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/a_good.h5"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/c_good.h5"
    "$linux_convert" --output-dir "$work/linux" "$source_dir/demo/demo_recording.h5" >/dev/null
    status=0
    wine_run "$stage/drav-convert.exe" "$work/in" >"$work/lines.txt" || status=$?
    cat "$work/lines.txt"
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    grep -q '^Error: .*b_crashing.h5' "$work/lines.txt" || fail "no error line for the crashing recording"
    [ ! -e "$work/in/b_crashing.dvlt" ] || fail "a document for the crashing recording"
    for name in a_good c_good; do
        cmp -s "$work/in/$name.dvlt" "$work/linux/demo_recording.dvlt" || fail "$name.h5 did not convert as on Linux"
    done
    [ -z "$(find "$work/in" -name '*drav-tmp*')" ] || fail "a temporary document was left"
    ;;

window)
    # Started as "Open with" starts it; converts, and is painted.
    mkdir -p "$work/in" "$work/linux"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/"
    "$linux_convert" --output-dir "$work/linux" "$work/in/demo_recording.h5" >/dev/null
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        set -u
        "$0" "$1" "$2/in/demo_recording.h5" &
        pid=$!
        for _ in $(seq 1 120); do
            [ -f "$2/in/demo_recording.dvlt" ] && break
            sleep 0.5
        done
        # The lines of the conversion are drawn after the document is written.
        sleep 3
        import -window root "$2/screen.png"
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        true
    ' "$source_dir/scripts/wine-run.sh" "$stage/DravFileConverter.exe" "$work"
    [ -f "$work/in/demo_recording.dvlt" ] || fail "DravFileConverter.exe did not convert the recording it was given"
    cmp -s "$work/in/demo_recording.dvlt" "$work/linux/demo_recording.dvlt" || fail "the window's document differs"
    [ -f "$work/screen.png" ] || fail "no screenshot"
    colours="$(convert "$work/screen.png" -format '%k' info:)"
    echo "the screen shows $colours colours"
    [ "$colours" -gt 8 ] || fail "the window is not painted ($colours colours on the screen)"
    ;;

installer)
    installer="$windows/DravFileConverter-$version-setup.exe"
    wine_run "$installer" /S || fail "the installer failed"
    wineserver -w
    program_files="$WINEPREFIX/drive_c/Program Files/Dravolt File Converter"
    start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Dravolt File Converter.lnk"
    for file in DravFileConverter.exe drav-convert.exe drav-make-recording.exe Uninstall.exe; do
        [ -f "$program_files/$file" ] || fail "$file was not installed"
    done
    [ -f "$start_menu" ] || fail "no Start-menu entry"
    grep -q 'OpenWithProgids' "$WINEPREFIX/system.reg" || fail "no Open with entry for .h5"
    grep -q 'Uninstall\\\\DravFileConverter' "$WINEPREFIX/system.reg" || fail "no uninstaller registered"

    mkdir -p "$work/in" "$work/linux"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/"
    "$linux_convert" --output-dir "$work/linux" "$work/in/demo_recording.h5" >/dev/null
    wine_run "$program_files/drav-convert.exe" "$work/in/demo_recording.h5" >/dev/null ||
        fail "the installed drav-convert.exe could not convert the demo recording"
    cmp -s "$work/in/demo_recording.dvlt" "$work/linux/demo_recording.dvlt" || fail "the installed program's document differs"

    wine_run "$program_files/Uninstall.exe" /S || fail "the uninstaller failed"
    # The uninstaller goes on from a copy of itself: wait for it.
    wineserver -w
    [ ! -e "$program_files" ] || fail "the uninstaller left $(ls "$program_files")"
    [ ! -e "$start_menu" ] || fail "the uninstaller left the Start-menu entry"
    ! grep -q 'DravoltScientific.DravFileConverter\|Uninstall\\\\DravFileConverter\|Applications\\\\DravFileConverter' \
        "$WINEPREFIX/system.reg" || fail "the uninstaller left registry entries"
    echo "installed, converted, uninstalled"
    ;;

*)
    echo "unknown test $what" >&2
    exit 2
    ;;
esac
