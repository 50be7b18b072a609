#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what `cmake --install` gives, or the Debian package built from it.
# Usage: install_test.sh install|package BUILD_DIR SOURCE_DIR VERSION BUILT_DRAV_CONVERT
#   install: installs into a temporary prefix, validates the desktop entry,
#            MIME package, icon, manual pages, licence, notices and
#            changelog, and converts the demo recording with the installed
#            programs;
#   package: builds the package with cpack and expects it to hold exactly
#            the installed files (with Debian's copyright file and changelog),
#            with dependencies on the linked libraries, and lintian to find
#            no error or warning.
set -euo pipefail

mode=$1 build=$2 source=$3 version=$4 built_convert=$5
app_id=com.dravolt_scientific.DravFileConverter
cmake=${CMAKE:-cmake} cpack=${CPACK:-cpack}

work=$(mktemp -d)
# The install rewrites the build folder's list of installed files, which the
# uninstall step reads: put the user's back afterwards.
manifest=$build/install_manifest.txt
saved=$work/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$saved"
restore() {
    if [ -f "$saved" ]; then cp -p "$saved" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$work"
}
trap restore EXIT

fail() {
    echo "install test: $*" >&2
    exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
installed_files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }

if [ "$mode" = package ]; then
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    packages=("$work"/package/*.deb)
    [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb: ${packages[*]}"
    deb=${packages[0]}

    # In the package Debian's copyright file stands for LICENSE, and the
    # Debian changelog comes with it.
    doc=share/doc/drav-file-converter
    { installed_files "$prefix" | grep -vx "$doc/LICENSE"
      printf '%s\n' "$doc/copyright" "$doc/changelog.Debian.gz"; } | sort >"$work/installed.txt"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$work/packaged.txt"
    diff -u "$work/installed.txt" "$work/packaged.txt" >&2 ||
        fail "the package's files (+) differ from the installed ones (-)"

    # Debian's package checker: no error and no warning (it warns when run as
    # root; that line is not about the package).
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { grep -v 'running with root privileges' "$work/lintian.log" >&2; fail "lintian finds errors or warnings in the package"; }
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/$doc/changelog.Debian.gz | gzip -d | head -1 |
        grep -q "^drav-file-converter ($version-1) " || fail "the Debian changelog's latest entry is not version $version-1"

    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libqt5widgets5* ]] || fail "Depends lacks libqt5widgets5: $depends"
    # The HDF5 library is linked statically: the package then needs what it
    # uses (szip and zlib) instead of the library itself.
    [[ $depends == *libhdf5-cpp* || ($depends == *libsz2* && $depends == *zlib1g*) ]] ||
        fail "Depends lacks the HDF5 library or what it uses: $depends"
    echo "install test: $(basename "$deb") holds the $(wc -l <"$work/installed.txt") installed files; Depends: $depends"
    exit 0
fi

[ "$mode" = install ] || fail "unknown mode $mode"

for program in DravFileConverter drav-convert drav-make-recording; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

# Desktop entry: valid (hints allowed), its program and icon installed, and
# its MIME type the one the MIME package gives *.h5.
desktop=$prefix/share/applications/$app_id.desktop
[ -f "$desktop" ] || fail "no desktop entry $desktop"
desktop-file-validate "$desktop" >"$work/validate.log" 2>&1 || true
if grep -E 'error:|warning:' "$work/validate.log" >&2; then fail "desktop-file-validate rejects the entry"; fi
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exec_program" ] || fail "Exec names $exec_program, which is not in bin/"
icon=$(entry Icon)
icon_file=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$icon_file" ] || fail "Icon names $icon, which has no scalable icon"
xmllint --noout "$icon_file" || fail "the icon is not well-formed SVG"

mkdir -p "$work/mime/packages"
cp "$prefix/share/mime/packages/$app_id.xml" "$work/mime/packages/"
update-mime-database "$work/mime" >/dev/null 2>"$work/mime.log" ||
    { cat "$work/mime.log" >&2; fail "update-mime-database rejects the MIME package"; }
h5_type=$(sed -n 's/^[0-9]*:\([^:]*\):\*\.h5$/\1/p' "$work/mime/globs2")
[ -n "$h5_type" ] || fail "the MIME package gives *.h5 no type"
[[ ";$(entry MimeType)" == *";$h5_type;"* ]] || fail "the desktop entry does not open $h5_type"

for program in DravFileConverter drav-convert drav-make-recording; do
    manual=$prefix/share/man/man1/$program.1.gz
    [ -f "$manual" ] || fail "no manual page $manual"
    title=$(tr a-z A-Z <<<"$program" | sed 's/-/\\\\-/g')
    zcat "$manual" | grep -q "^\.TH $title 1 .*\"DravFileConverter $version\"" ||
        fail "the title line of $program's manual page does not carry version $version"
    groff -man -ww -z <(zcat "$manual") 2>"$work/groff.log" && [ ! -s "$work/groff.log" ] ||
        { cat "$work/groff.log" >&2; fail "groff warns about $program's manual page"; }
done

doc=$prefix/share/doc/drav-file-converter
cmp -s "$doc/LICENSE" "$source/LICENSE" || fail "LICENSE is not installed in $doc"
cmp -s "$doc/THIRD-PARTY-NOTICES" "$source/THIRD-PARTY-NOTICES" || fail "THIRD-PARTY-NOTICES is not installed in $doc"
zcmp -s "$doc/changelog.gz" "$source/CHANGELOG.md" || fail "CHANGELOG.md is not installed as $doc/changelog.gz"

# The installed programs run from anywhere and convert like the built ones.
export XDG_CONFIG_HOME=$work/config
cd "$work"
for program in drav-convert drav-make-recording; do
    "$prefix/bin/$program" --version >"$work/version.txt" || fail "installed $program --version failed"
    [ "$(head -1 "$work/version.txt")" = "$program $version" ] ||
        fail "installed $program --version does not begin with \"$program $version\""
    grep -q 'GPL-3.0-or-later' "$work/version.txt" || fail "installed $program --version does not name the licence"
done
mkdir installed built
cp "$source/demo/demo_recording.h5" installed/
cp "$source/demo/demo_recording.h5" built/
"$prefix/bin/drav-convert" installed/demo_recording.h5 >installed/lines.txt 2>&1 ||
    { cat installed/lines.txt >&2; fail "installed drav-convert failed on the demo recording"; }
"$built_convert" built/demo_recording.h5 >built/lines.txt 2>&1 || true
diff -u built/lines.txt installed/lines.txt >&2 || fail "installed drav-convert prints other lines than the built one"
cmp built/demo_recording.dvlt installed/demo_recording.dvlt ||
    fail "installed drav-convert writes another document than the built one"

bash "$source/tests/app/argument_test.sh" "$prefix/bin/DravFileConverter" "$source/demo/demo_recording.h5" ||
    fail "installed DravFileConverter did not convert the recording given to it"
echo "install test: $(installed_files "$prefix" | wc -l) files installed; entry, MIME package, icon, manual pages and documents valid; demo converted"
