#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows programs on this Linux machine (MinGW-w64, statically
# against the SDK that scripts/windows-sdk.sh builds) into
# ${DRAV_WINDOWS_BUILD:-build-windows}, and packages them there: a zip to
# unpack anywhere and an installer. Builds only what changed.
# Usage: build-windows.sh [--tests]
#   --tests  also builds the unit tests, which that folder's ctest runs
#            under Wine (tests/windows/run_unit_test.sh)
# Signs the programs and the installer when DRAV_SIGN_PKCS12 names a
# certificate with its key (DRAV_SIGN_PASSWORD_FILE: the file holding its
# password; DRAV_SIGN_TIMESTAMP_URL: a time-stamp server, none by default).
set -euo pipefail
tests=0
case "${1:-}" in
"") ;;
--tests) tests=1 ;;
*)
    echo "usage: build-windows.sh [--tests]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
sdk="${DRAV_WINDOWS_SDK:-$HOME/.cache/drav-windows-sdk}"
out="$(realpath -m "${DRAV_WINDOWS_BUILD:-build-windows}")"
triple=x86_64-w64-mingw32
if [ ! -f "$sdk/versions" ]; then
    echo "build-windows.sh: no Windows SDK in $sdk; scripts/windows-sdk.sh builds it" >&2
    exit 1
fi
if [ -n "${DRAV_SIGN_PKCS12:-}" ] && ! command -v osslsigncode >/dev/null; then
    echo "build-windows.sh: signing needs osslsigncode; scripts/windows-sdk.sh installs it" >&2
    exit 1
fi
start=$SECONDS

# Without HDF5_DIR, CMake would find the Linux HDF5 through its h5cc.
hdf5_config="$(find "$sdk/hdf5" -name hdf5-config.cmake | head -n 1)"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-toolchain.cmake" -DDRAV_WINDOWS_SDK="$sdk" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DHDF5_DIR="$(dirname "$hdf5_config")" >/dev/null
if [ "$tests" -eq 1 ]; then
    cmake --build "$out" -j"${DRAV_JOBS:-2}"
else
    cmake --build "$out" -j"${DRAV_JOBS:-2}" --target DravFileConverter drav-convert drav-make-recording \
        drav-test-hold-file
fi

# Nothing but the system's DLLs may be needed beside the programs.
for program in app/DravFileConverter cli/drav-convert generator/drav-make-recording; do
    foreign="$($triple-objdump -p "$out/$program.exe" | sed -n 's/^\s*DLL Name: //p' |
               grep -iE '^(lib|qt|hdf5|zlib)' || true)"
    if [ -n "$foreign" ]; then
        echo "build-windows.sh: $program.exe needs DLLs that Windows does not have: $foreign" >&2
        exit 1
    fi
done

version="$(sed -n 's/^project(DravFileConverter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="DravFileConverter-$version"
package="$out/package"
stage="$package/$name"
zip="$out/$name-windows-x64.zip"
installer="$out/$name-setup.exe"

# Packaged anew only when something in the packages or their signing changed.
stamp="$out/package.stamp"
signing="${DRAV_SIGN_PKCS12:-}|${DRAV_SIGN_PASSWORD_FILE:-}|${DRAV_SIGN_TIMESTAMP_URL:-}"
inputs=("$out/app/DravFileConverter.exe" "$out/cli/drav-convert.exe" "$out/generator/drav-make-recording.exe"
        demo/demo_recording.h5 packaging/windows/README.txt LICENSE THIRD-PARTY-NOTICES "$out/installer.nsi"
        "$out/packaging/DravFileConverter.ico" scripts/build-windows.sh)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$signing" ] && [ -f "$zip" ] && [ -f "$installer" ] &&
    [ -z "$(find "${inputs[@]}" -newer "$stamp")" ]; then
    echo "The packages in $out are up to date."
    exit 0
fi
rm -f "$stamp"
rm -rf "$package"
mkdir -p "$stage"
# The password is read from its file, never given on a command line.
sign() {
    [ -n "${DRAV_SIGN_PKCS12:-}" ] || return 0
    local options=(-pkcs12 "$DRAV_SIGN_PKCS12" -h sha256 -n "Dravolt File Converter")
    [ -n "${DRAV_SIGN_PASSWORD_FILE:-}" ] && options+=(-readpass "$DRAV_SIGN_PASSWORD_FILE")
    [ -n "${DRAV_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$DRAV_SIGN_TIMESTAMP_URL")
    rm -f "$1.signed"
    osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" >/dev/null ||
        { echo "build-windows.sh: could not sign $1" >&2; rm -f "$1.signed"; exit 1; }
    mv "$1.signed" "$1"
}
for program in app/DravFileConverter cli/drav-convert generator/drav-make-recording; do
    $triple-strip -o "$stage/$(basename "$program").exe" "$out/$program.exe"
    sign "$stage/$(basename "$program").exe"
done
cp demo/demo_recording.h5 "$stage/"
for text in packaging/windows/README.txt LICENSE THIRD-PARTY-NOTICES; do
    sed 's/$/\r/' "$text" >"$stage/$(basename "$text" .txt).txt"
done

rm -f "$zip"
(cd "$package" && cmake -E tar cf "$zip" --format=zip "$name")

makensis -V2 -DSTAGE="$stage" -DICON="$out/packaging/DravFileConverter.ico" -DOUTFILE="$installer" \
    "$out/installer.nsi"
sign "$installer"
echo "$signing" >"$stamp"

echo "Built in $((SECONDS - start)) s:"
ls -l "$zip" "$installer" | awk '{ printf "  %s (%.1f MB)\n", $NF, $5 / 1048576 }'
