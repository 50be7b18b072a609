#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the static cross SDK for the Windows build (qtbase, zlib, HDF5 C and
# C++ for x86_64-w64-mingw32) in ${DRAV_WINDOWS_SDK:-~/.cache/drav-windows-sdk},
# outside the checkout, and installs the Debian packages the Windows build and
# its tests need. Does nothing but the package check when the SDK there has
# the versions this machine's would have.
# An archive of a built SDK (DRAV_WINDOWS_SDK_ARCHIVE, else
# ../shared/windows-sdk/drav-windows-sdk.tar.xz beside the checkout) is
# unpacked when its checksum is the one in the SHA256SUMS beside it and its
# stamp equals the versions this script would build; otherwise the SDK is
# built from Debian's source packages (35 min and more), where a failed run
# resumes after the last part that was finished.
# Usage: windows-sdk.sh [--archive-only]
#   --archive-only  never build from sources: exit 3, saying why, when no
#                   archive matches
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
sdk="$(realpath -m "${DRAV_WINDOWS_SDK:-$HOME/.cache/drav-windows-sdk}")"
jobs="${DRAV_JOBS:-2}"
triple=x86_64-w64-mingw32
# Raise when the recipe below changes, so that caches are rebuilt.
recipe=1
archive_only=0
case "${1:-}" in
"") ;;
--archive-only) archive_only=1 ;;
*)
    echo "usage: windows-sdk.sh [--archive-only]" >&2
    exit 2
    ;;
esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# Compilers, the source unpacker, Wine to run the programs, Xvfb and
# ImageMagick to look at the window, NSIS for the installer, zip for the
# package, osslsigncode to sign the programs.
"$here/scripts/install-missing.sh" gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 cmake ninja-build make perl dpkg-dev xz-utils wine wine64 xvfb xauth \
    imagemagick nsis zip unzip osslsigncode

# The sources' versions are those of the libraries the Linux build links
# (installed by scripts/setup.sh; else the ones Debian offers), without a
# rebuild suffix, so the check needs no source entry and both builds read
# recordings with the same code.
binary_version() {
    local version
    version="$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p')"
    [ -n "$version" ] || version="$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')"
    echo "${version%+b[0-9]*}"
}
versions() {
    echo "recipe=$recipe"
    echo "qtbase-opensource-src=$(binary_version libqt5core5a)"
    echo "hdf5=$(binary_version libhdf5-103-1)"
    echo "zlib=$(binary_version zlib1g)"
    echo "gcc-mingw-w64-x86-64-posix=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
}
wanted="$(versions)"
if grep -qE '=(\(none\))?$' <<<"$wanted"; then
    apt_get update -qq
    wanted="$(versions)"
fi
if [ -f "$sdk/versions" ] && [ "$(cat "$sdk/versions")" = "$wanted" ]; then
    echo "Windows SDK in $sdk is up to date."
    exit 0
fi
version_of() { sed -n "s/^$1=//p" <<<"$wanted"; }

# The archive's SDK, unpacked beside the SDK's place and moved into it once
# complete; false with the reason when it does not match.
archive="${DRAV_WINDOWS_SDK_ARCHIVE:-$here/../shared/windows-sdk/drav-windows-sdk.tar.xz}"
unpack="$sdk.unpack-$$"
trap 'rm -rf "$unpack"' EXIT
install_archive() {
    local sums stamp
    if [ ! -f "$archive" ]; then
        reason="there is no SDK archive $archive"
        return 1
    fi
    sums="$(dirname "$archive")/SHA256SUMS"
    if [ ! -f "$sums" ]; then
        reason="there is no $sums to check the SDK archive $archive with"
        return 1
    fi
    local expected actual
    expected="$(awk -v name="$(basename "$archive")" '{ file = $2; sub(/^\*/, "", file) } file == name { print $1 }' "$sums")"
    actual="$(sha256sum <"$archive" | cut -d ' ' -f 1)"
    if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
        reason="the SDK archive $archive does not have the checksum given in $sums"
        return 1
    fi
    stamp="$(tar -xJOf "$archive" drav-windows-sdk/versions 2>/dev/null || true)"
    if [ "$stamp" != "$wanted" ]; then
        reason="the SDK archive $archive was built from other versions than this machine's ($(
            diff <(echo "$stamp") <(echo "$wanted") | sed -n 's/^> //p' | paste -sd ' ' -))"
        return 1
    fi
    local start=$SECONDS
    rm -rf "$unpack"
    mkdir -p "$unpack"
    # Errors are checked by hand: this runs as an if's condition.
    if ! tar -xJf "$archive" -C "$unpack" || [ ! -d "$unpack/drav-windows-sdk/qt5" ]; then
        reason="the SDK archive $archive could not be unpacked into $unpack"
        return 1
    fi
    # A few text files name the place the archive was built in.
    local built=/root/.cache/drav-windows-sdk
    if [ "$sdk" != "$built" ]; then
        grep -rlIF "$built" "$unpack/drav-windows-sdk" |
            xargs -r -d '\n' perl -pi -e 'BEGIN { ($from, $to) = splice(@ARGV, 0, 2) } s/\Q$from\E/$to/g' \
                "$built" "$sdk"
    fi
    rm -rf "$sdk/qt5" "$sdk/hdf5" "$sdk/zlib" "$sdk/versions" "$sdk/build"
    mkdir -p "$sdk"
    if ! mv "$unpack/drav-windows-sdk/qt5" "$unpack/drav-windows-sdk/hdf5" "$unpack/drav-windows-sdk/zlib" "$sdk/" ||
        ! mv "$unpack/drav-windows-sdk/versions" "$sdk/versions"; then
        reason="the SDK could not be moved into $sdk"
        return 1
    fi
    rm -rf "$unpack"
    echo "Windows SDK unpacked from $archive into $sdk in $((SECONDS - start)) s."
}
reason=""
if install_archive; then
    exit 0
fi
if [ "$archive_only" -eq 1 ]; then
    echo "windows-sdk.sh: no Windows SDK: $reason" >&2
    exit 3
fi
echo "Building the Windows SDK from sources: $reason"

start=$SECONDS
build="$sdk/build"
# A build left by another set of versions starts again from nothing.
if [ ! -f "$build/versions" ] || [ "$(cat "$build/versions")" != "$wanted" ]; then
    rm -rf "$sdk/qt5" "$sdk/hdf5" "$sdk/zlib" "$sdk/versions" "$build"
    mkdir -p "$build"
    echo "$wanted" >"$build/versions"
fi
done_part() { [ -f "$build/done-$1" ]; }
finish_part() { touch "$build/done-$1"; }

# Sources: an entry for Debian's source archive exists only while they are
# fetched, and is removed on every way out.
source_entry=/etc/apt/sources.list.d/drav-windows-sdk-src.sources
remove_source_entry() {
    if [ -e "$source_entry" ]; then
        $sudo rm -f "$source_entry"
        apt_get update -qq || true
    fi
}
trap 'rm -rf "$unpack"; remove_source_entry' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! done_part sources; then
    rm -rf "$build/src"
    mkdir -p "$build/src"
    entries="$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                    /Types:[ a-z-]*deb/ && /URIs:.*debian/ { sub(/Types:[ a-z-]*/, "Types: deb-src"); print }' \
                   /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
    if [ -f /etc/apt/sources.list ]; then
        list_entries="$(sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list)"
        if [ -n "$list_entries" ]; then
            source_entry=/etc/apt/sources.list.d/drav-windows-sdk-src.list
            entries="$list_entries"
        fi
    fi
    [ -n "$entries" ] || { echo "No Debian archive entry found in /etc/apt to derive a source entry from." >&2; exit 1; }
    echo "$entries" | $sudo tee "$source_entry" >/dev/null
    apt_get update -qq
    (cd "$build/src" &&
     apt_get source --download-only -qq "qtbase-opensource-src=$(version_of qtbase-opensource-src)" \
         "hdf5=$(version_of hdf5)" "zlib=$(version_of zlib)")
    remove_source_entry
    for name in qtbase-opensource-src hdf5 zlib; do
        (cd "$build/src" && dpkg-source -x --no-check ${name}_*.dsc "$name" >/dev/null)
    done
    finish_part sources
fi

# Qt's make calls the compilers without the thread-model suffix.
mkdir -p "$build/bin"
for tool in gcc g++; do
    ln -sf "/usr/bin/$triple-$tool-posix" "$build/bin/$triple-$tool"
done
export PATH="$build/bin:$PATH"
# HDF5 runs its detection programs under Wine, in a prefix of its own, headless.
export WINEPREFIX="$build/wine"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

if ! done_part zlib; then
    echo "zlib..."
    (cd "$build/src/zlib" &&
     CHOST=$triple CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib CFLAGS="-O2" \
         ./configure --static --prefix="$sdk/zlib" >/dev/null &&
     make -j"$jobs" libz.a >/dev/null &&
     make install >/dev/null)
    finish_part zlib
fi

build_hdf5() {
    # H5private.h includes <sys/wait.h> wherever unistd.h exists; MinGW has
    # no such header and nothing of it is used on Windows.
    mkdir -p "$build/stub/sys" &&
    : >"$build/stub/sys/wait.h" &&
    # CMake (3.25 on) runs detection programs in a scratch folder that it
    # removes: the one that writes a file writes it where HDF5 reads it.
    sed -i 's|fopen(\\"pac_Cconftest.out\\"|fopen(\\"${RUN_OUTPUT_PATH_DEFAULT}/pac_Cconftest.out\\"|' \
        "$build/src/hdf5/config/cmake/ConfigureChecks.cmake" &&
    rm -rf "$build/hdf5-build" &&
    cmake -S "$build/src/hdf5" -B "$build/hdf5-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/windows-toolchain.cmake" -DDRAV_WINDOWS_SDK="$sdk" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdk/hdf5" \
        -DCMAKE_C_FLAGS="-I$build/stub -ffp-contract=off" -DCMAKE_CXX_FLAGS="-I$build/stub -ffp-contract=off" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DONLY_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
        -DHDF5_BUILD_CPP_LIB=ON -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_HL_LIB=OFF \
        -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_JAVA=OFF -DHDF5_ENABLE_THREADSAFE=OFF -DHDF5_ENABLE_PARALLEL=OFF \
        -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DZLIB_ROOT="$sdk/zlib" -DZLIB_USE_EXTERNAL=OFF \
        -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ALLOW_EXTERNAL_SUPPORT=NO -DHDF5_NO_PACKAGES=ON &&
    cmake --build "$build/hdf5-build" -j1 &&
    cmake --install "$build/hdf5-build"
}

# An interrupted build goes on where it stopped.
build_qt() {
    mkdir -p "$build/qt-build"
    (cd "$build/qt-build" &&
     { [ -f Makefile ] || "$build/src/qtbase-opensource-src/configure" -xplatform win32-g++ -device-option CROSS_COMPILE=$triple- \
         -prefix "$sdk/qt5" -static -static-runtime -release -opensource -confirm-license \
         -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-vulkan -no-direct2d \
         -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-freetype -qt-harfbuzz \
         -no-sql-sqlite -no-sql-odbc -no-feature-sql -no-feature-network -no-feature-xml \
         -no-feature-concurrent -no-feature-printer -no-feature-tabletevent; } &&
     make -j"$jobs" &&
     make install)
}

# HDF5's configuration waits mostly on Wine, so it runs beside Qt's build.
hdf5_pid=""
if ! done_part hdf5; then
    echo "HDF5 (log: $build/hdf5.log)..."
    (build_hdf5 >"$build/hdf5.log" 2>&1 && finish_part hdf5) &
    hdf5_pid=$!
fi
if ! done_part qt; then
    echo "qtbase (log: $build/qt.log)..."
    if build_qt >"$build/qt.log" 2>&1; then
        finish_part qt
    else
        tail -n 30 "$build/qt.log" >&2
        echo "qtbase failed; the log is $build/qt.log" >&2
        [ -n "$hdf5_pid" ] && wait "$hdf5_pid" || true
        exit 1
    fi
fi
if [ -n "$hdf5_pid" ] && ! wait "$hdf5_pid"; then
    tail -n 30 "$build/hdf5.log" >&2
    echo "HDF5 failed; the log is $build/hdf5.log" >&2
    exit 1
fi

echo "$wanted" >"$sdk/versions"
rm -rf "$build"
echo "Windows SDK built in $sdk in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s."
