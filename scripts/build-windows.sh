#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows programs on this Linux machine (MinGW-w64, statically
# against the SDK that scripts/windows-sdk.sh builds) into
# ${DRAV_WINDOWS_BUILD:-build-windows}, and packages them there: a zip to
# unpack anywhere and an installer. Builds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
sdk="${DRAV_WINDOWS_SDK:-$HOME/.cache/drav-windows-sdk}"
out="$(realpath -m "${DRAV_WINDOWS_BUILD:-build-windows}")"
triple=x86_64-w64-mingw32
if [ ! -f "$sdk/versions" ]; then
    echo "build-windows.sh: no Windows SDK in $sdk; scripts/windows-sdk.sh builds it" >&2
    exit 1
fi
start=$SECONDS

# The tests are the Linux build's; they run the Windows programs under Wine.
# Without HDF5_DIR, CMake would find the Linux HDF5 through its h5cc.
hdf5_config="$(find "$sdk/hdf5" -name hdf5-config.cmake | head -n 1)"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-toolchain.cmake" -DDRAV_WINDOWS_SDK="$sdk" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHDF5_DIR="$(dirname "$hdf5_config")" >/dev/null
cmake --build "$out" -j"${DRAV_JOBS:-2}" --target DravFileConverter drav-convert drav-make-recording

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
rm -rf "$package"
mkdir -p "$stage"
for program in app/DravFileConverter cli/drav-convert generator/drav-make-recording; do
    $triple-strip -o "$stage/$(basename "$program").exe" "$out/$program.exe"
done
cp demo/demo_recording.h5 "$stage/"
for text in packaging/windows/README.txt LICENSE THIRD-PARTY-NOTICES; do
    sed 's/$/\r/' "$text" >"$stage/$(basename "$text" .txt).txt"
done

zip="$out/$name-windows-x64.zip"
rm -f "$zip"
(cd "$package" && cmake -E tar cf "$zip" --format=zip "$name")

installer="$out/$name-setup.exe"
makensis -V2 -DSTAGE="$stage" -DICON="$out/packaging/DravFileConverter.ico" -DOUTFILE="$installer" \
    "$out/installer.nsi"

echo "Built in $((SECONDS - start)) s:"
ls -l "$zip" "$installer" | awk '{ printf "  %s (%.1f MB)\n", $NF, $5 / 1048576 }'
