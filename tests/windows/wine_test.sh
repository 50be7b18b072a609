#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs under Wine, against the Linux build's documents.
# Usage: wine_test.sh documents|crash|window|installer|console|replace|signing|unit SOURCE_DIR BUILD_DIR LINUX_DRAV_CONVERT
# Builds the Windows programs first (scripts/build-windows.sh, into
# BUILD_DIR/windows: only what changed). Exits 77 (skipped) without the
# Windows SDK, or fails under CI unless DRAV_WINDOWS_SKIP says why.
set -euo pipefail
what="$1"
source_dir="$2"
build_dir="$3"
linux_convert="$4"
sdk="${DRAV_WINDOWS_SDK:-$HOME/.cache/drav-windows-sdk}"
recordings="${DRAV_REAL_RECORDINGS:-$source_dir/../shared/fixtures/wavesurfer}"

# Exit status 77 is how ctest learns of a skip: only skip() may end so, not
# a command that failed with that number.
skipping=""
skip() {
    echo "SKIPPED: $1"
    skipping=1
    exit 77
}
no_accidental_skip() {
    local status="${1:-$?}"
    if [ "$status" -eq 77 ] && [ -z "$skipping" ]; then
        echo "FAIL: a step ended with status 77, which is not a skip"
        exit 1
    fi
}
trap no_accidental_skip EXIT

# Under CI a test that cannot run fails, unless CI found no SDK archive that
# matches (DRAV_WINDOWS_SKIP says so).
cannot_run() {
    if [ -n "${CI:-}" ]; then
        echo "FAIL: $1 (under CI the Windows tests must run)"
        exit 1
    fi
    skip "$1"
}
if [ ! -f "$sdk/versions" ]; then
    [ -z "${DRAV_WINDOWS_SKIP:-}" ] || skip "no Windows SDK in $sdk: $DRAV_WINDOWS_SKIP"
    cannot_run "no Windows SDK in $sdk; scripts/windows-sdk.sh makes it"
fi
for tool in makensis xvfb-run import osslsigncode; do
    if ! command -v "$tool" >/dev/null; then
        cannot_run "$tool is missing; scripts/windows-sdk.sh installs what the Windows build needs"
    fi
done

if [ "$what" = crash ] && [ ! -d "$source_dir/engine" ]; then
    skip "the Windows build converts in its own process until the engine's worker is merged"
fi

windows="$build_dir/windows"
mkdir -p "$windows"
# Tests side by side build once; the others wait and find it done.
(
    flock 9
    build_options=()
    [ "$what" = unit ] && build_options=(--tests)
    DRAV_WINDOWS_BUILD="$windows" "$source_dir/scripts/build-windows.sh" "${build_options[@]}" \
        >"$windows/build.log" 2>&1 ||
        { cat "$windows/build.log"; exit 1; }
) 9>"$windows/build.lock"
version="$(sed -n 's/^project(DravFileConverter VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
stage="$windows/package/DravFileConverter-$version"

work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
# No menu entries on the Linux desktop from what the tests install, and no
# debugger started on a crash (Windows ends the process at once, as the
# programs ask it to).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Nothing of the Linux programs' settings is touched.
export XDG_CONFIG_HOME="$work/config"
wine_pid=""
cleanup() {
    local status=$?
    [ -n "$wine_pid" ] && kill "$wine_pid" 2>/dev/null || true
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
    no_accidental_skip "$status"
}
trap cleanup EXIT
wine_run() { "$source_dir/scripts/wine-run.sh" "$@"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
# Each test has a prefix of its own, copied from one made once for the
# installed Wine (making one takes half a minute).
template="$windows/wine-prefix"
(
    flock 9
    wine_version="$(wine --version 2>/dev/null || true)"
    if [ ! -f "$template/system.reg" ] || [ "$(cat "$template.version" 2>/dev/null)" != "$wine_version" ]; then
        wineboot_start=$SECONDS
        rm -rf "$template"
        WINEPREFIX="$template" wine_run wineboot.exe -i >/dev/null 2>&1 || true
        WINEPREFIX="$template" wineserver -w
        echo "$wine_version" >"$template.version"
        echo "Wine prefix made in $((SECONDS - wineboot_start)) s"
    fi
) 9>"$windows/build.lock"
cp -a "$template" "$WINEPREFIX"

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

    # Paths past MAX_PATH (260), given directly and found in a folder. Wine
    # has no such limit: what shows here is that the long forms are valid
    # paths for the library and the system calls, and the manifest.
    long="$work/long/$(printf 'a%.0s' {1..120})/$(printf 'b%.0s' {1..120})"
    mkdir -p "$long"
    cp "$source_dir/demo/demo_recording.h5" "$long/cell.h5"
    [ ${#long} -gt 260 ] || fail "the long path is only ${#long} characters"
    wine_run "$stage/drav-convert.exe" "$long/cell.h5" >/dev/null || fail "a recording with a long path did not convert"
    cmp -s "$long/cell.dvlt" "$work/linux/demo/demo_recording.dvlt" || fail "the long path's document differs"
    rm "$long/cell.dvlt"
    wine_run "$stage/drav-convert.exe" --output-dir "$long/out" "$work/long" >/dev/null ||
        fail "a folder with long paths did not convert"
    cmp -s "$long/out/${long#"$work/long/"}/cell.dvlt" "$work/linux/demo/demo_recording.dvlt" ||
        fail "the long path's document in the output folder differs"
    for program in DravFileConverter drav-convert drav-make-recording; do
        grep -q longPathAware "$stage/$program.exe" || fail "$program.exe is not marked as long-path aware"
    done
    echo "paths of ${#long} characters and more convert"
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
        # The lines of the conversion are drawn after the document is
        # written: screenshots until the window shows, however long a
        # loaded machine takes.
        for _ in $(seq 1 60); do
            sleep 1
            import -window root "$2/screen.png"
            [ "$(convert "$2/screen.png" -format "%k" info:)" -gt 8 ] && break
        done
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
    # Each kind of install in a prefix of its own: installs silently,
    # converts the demo as on Linux, and uninstalls leaving nothing.
    installer="$windows/DravFileConverter-$version-setup.exe"
    mkdir -p "$work/in" "$work/linux"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/"
    "$linux_convert" --output-dir "$work/linux" "$work/in/demo_recording.h5" >/dev/null
    base_prefix="$WINEPREFIX"
    # kind, the registry file it writes to, the one it must leave alone
    while read -r kind registry untouched; do
        export WINEPREFIX="$base_prefix-$kind"
        cp -a "$base_prefix" "$WINEPREFIX"
        rm -f "$work/in/demo_recording.dvlt"
        wine_run "$installer" /S "/$kind" || fail "$kind: the installer failed"
        wineserver -w
        if [ "$kind" = AllUsers ]; then
            folder="$WINEPREFIX/drive_c/Program Files/Dravolt File Converter"
            start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Dravolt File Converter.lnk"
        else
            folder="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Dravolt File Converter' | head -n 1)"
            [ -n "$folder" ] || fail "$kind: nothing in the user's programs folder"
            start_menu="$(dirname "$(dirname "$(dirname "$folder")")")/Roaming/Microsoft/Windows/Start Menu/Programs/Dravolt File Converter.lnk"
            [ ! -e "$WINEPREFIX/drive_c/Program Files/Dravolt File Converter" ] || fail "$kind: installed into Program Files"
        fi
        for file in DravFileConverter.exe drav-convert.exe drav-make-recording.exe Uninstall.exe; do
            [ -f "$folder/$file" ] || fail "$kind: $file was not installed"
        done
        [ -f "$start_menu" ] || fail "$kind: no Start-menu entry"
        grep -q 'OpenWithProgids' "$WINEPREFIX/$registry" || fail "$kind: no Open with entry for .h5"
        grep -q 'Uninstall\\\\DravFileConverter' "$WINEPREFIX/$registry" || fail "$kind: no uninstaller registered"
        ! grep -q 'DravoltScientific.DravFileConverter\|Uninstall\\\\DravFileConverter' "$WINEPREFIX/$untouched" ||
            fail "$kind: entries in $untouched"

        wine_run "$folder/drav-convert.exe" "$work/in/demo_recording.h5" >/dev/null ||
            fail "$kind: the installed drav-convert.exe could not convert the demo recording"
        cmp -s "$work/in/demo_recording.dvlt" "$work/linux/demo_recording.dvlt" ||
            fail "$kind: the installed program's document differs"

        wine_run "$folder/Uninstall.exe" /S || fail "$kind: the uninstaller failed"
        # The uninstaller goes on from a copy of itself: wait for it.
        wineserver -w
        [ ! -e "$folder" ] || fail "$kind: the uninstaller left $(ls "$folder")"
        [ ! -e "$start_menu" ] || fail "$kind: the uninstaller left the Start-menu entry"
        for file in system.reg user.reg; do
            ! grep -q 'DravoltScientific.DravFileConverter\|Uninstall\\\\DravFileConverter\|Applications\\\\DravFileConverter' \
                "$WINEPREFIX/$file" || fail "$kind: the uninstaller left registry entries in $file"
        done
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        echo "$kind: installed, converted, uninstalled"
    done <<'KINDS'
AllUsers system.reg user.reg
CurrentUser user.reg system.reg
KINDS
    export WINEPREFIX="$base_prefix"
    ;;

console)
    # Redirected to a file or a pipe, every line is UTF-8, names beyond the
    # ANSI code page included. (A console gets UTF-16; Wine without a
    # terminal has no console to show it.)
    mkdir -p "$work/names/空のフォルダー"
    cp "$source_dir/demo/demo_recording.h5" "$work/names/記録.h5"
    wine_run "$stage/drav-convert.exe" "$work/names/記録.h5" >"$work/file.txt" || fail "記録.h5 did not convert"
    wine_run "$stage/drav-convert.exe" "$work/names/記録.h5" | cat >"$work/pipe.txt"
    wine_run "$stage/drav-convert.exe" "$work/names/空のフォルダー" 2>"$work/error.txt" >/dev/null || true
    wine_run "$stage/drav-convert.exe" --help >"$work/help.txt"
    # case: output file, text it must hold
    while IFS='|' read -r output expected; do
        grep -qF "$expected" "$work/$output" || fail "$output lacks \"$expected\": $(cat "$work/$output")"
        iconv -f UTF-8 -t UTF-8 "$work/$output" >/dev/null || fail "$output is not UTF-8"
    done <<'CASES'
file.txt|記録.h5
pipe.txt|記録.h5
error.txt|no recordings (*.h5) in
error.txt|空のフォルダー
help.txt|UTF-8 when the output is a file or a pipe
CASES
    echo "lines in UTF-8 in a file, through a pipe and on standard error"
    ;;

replace)
    # An older document that cannot be replaced: the run fails with the
    # document and the cause, keeps it and leaves no temporary; a lock that
    # ends within the retry time is waited for.
    holder="$windows/tests/windows/drav-test-hold-file.exe"
    mkdir -p "$work/in" "$work/linux"
    cp "$source_dir/demo/demo_recording.h5" "$work/in/cell.h5"
    "$linux_convert" --output-dir "$work/linux" "$work/in/cell.h5" >/dev/null
    document="$work/in/cell.dvlt"
    # case: how the older document is kept, hold time (ms), exit status, line
    while IFS='|' read -r kept hold expected_status expected_line; do
        rm -f "$document"
        printf 'older document\n' >"$document"
        holder_pid=""
        if [ "$kept" = open ]; then
            wine_run "$holder" "$document" "$hold" >"$work/held.txt" &
            holder_pid=$!
            for _ in $(seq 1 100); do
                grep -q held "$work/held.txt" 2>/dev/null && break
                sleep 0.1
            done
            grep -q held "$work/held.txt" || fail "the document could not be held open"
        else
            # Wine shows a file without write permission as read-only.
            chmod a-w "$document"
        fi
        status=0
        started=$SECONDS
        wine_run "$stage/drav-convert.exe" "$work/in/cell.h5" >"$work/lines.txt" || status=$?
        took=$((SECONDS - started))
        [ -n "$holder_pid" ] && wait "$holder_pid"
        chmod u+w "$document"
        [ "$status" -eq "$expected_status" ] || fail "$kept for $hold ms: exit status $status: $(cat "$work/lines.txt")"
        if [ "$expected_status" -eq 0 ]; then
            cmp -s "$document" "$work/linux/cell.dvlt" || fail "$kept for $hold ms: the document differs from Linux's"
        else
            grep -q "^Error: .*cell\.dvlt: $expected_line\$" <(tr -d '\r' <"$work/lines.txt") ||
                fail "$kept for $hold ms: no line \"$expected_line\": $(cat "$work/lines.txt")"
            [ "$(cat "$document")" = "older document" ] || fail "$kept for $hold ms: the older document was changed"
        fi
        [ -z "$(find "$work/in" -name '*drav-tmp*')" ] || fail "$kept for $hold ms: a temporary document was left"
        echo "$kept for $hold ms: exit status $status after $took s"
    done <<'CASES'
open|15000|1|it is open in another program
read-only|0|1|it is read-only
open|700|0|
CASES
    ;;

signing)
    # Signed with a throwaway self-signed certificate; the signature covers
    # each file: one changed byte breaks it.
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/certificate.pem" -days 2 \
        -subj "/CN=Dravolt test signer" 2>/dev/null
    printf 'throwaway password\n' >"$work/password.txt"
    openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -out "$work/signer.p12" \
        -passout file:"$work/password.txt"
    (
        flock 9
        DRAV_SIGN_PKCS12="$work/signer.p12" DRAV_SIGN_PASSWORD_FILE="$work/password.txt" DRAV_WINDOWS_BUILD="$windows" \
            "$source_dir/scripts/build-windows.sh" >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; exit 1; }
    ) 9>"$windows/build.lock" || fail "the signed build failed"
    for file in "$stage/DravFileConverter.exe" "$stage/drav-convert.exe" "$stage/drav-make-recording.exe" \
        "$windows/DravFileConverter-$version-setup.exe"; do
        osslsigncode verify -CAfile "$work/certificate.pem" -in "$file" >"$work/verify.txt" 2>&1 ||
            fail "$(basename "$file") is not signed: $(cat "$work/verify.txt")"
        grep -q 'Dravolt test signer' "$work/verify.txt" || fail "$(basename "$file") is signed by someone else"
        cp "$file" "$work/changed.exe"
        printf 'X' | dd of="$work/changed.exe" bs=1 seek=$(($(stat -c %s "$file") / 2)) conv=notrunc 2>/dev/null
        ! osslsigncode verify -CAfile "$work/certificate.pem" -in "$work/changed.exe" >/dev/null 2>&1 ||
            fail "the signature of $(basename "$file") does not cover the file"
    done
    # The next test's build packages without signing again.
    echo "the programs and the installer are signed"
    ;;

unit)
    # The unit tests, cross-built, run by the cross build's own ctest, each
    # under Wine in a prefix and on a display of its own (run_unit_test.sh).
    ctest --test-dir "$windows" --output-on-failure -j2 --timeout 600 || fail "unit tests failed under Wine"
    ;;

*)
    echo "unknown test $what" >&2
    exit 2
    ;;
esac
