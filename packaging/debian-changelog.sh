#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the Debian changelog of the package from CHANGELOG.md, one entry per
# version, newest first, so that the two never tell different stories.
# Usage: debian-changelog.sh CHANGELOG.md PACKAGE DEBIAN_RELEASE MAINTAINER > changelog.Debian
set -euo pipefail

changelog=$1 package=$2 release=$3 maintainer=$4

# The markdown's dates have no time of day, and Debian wants every entry
# newer than the one before: versions of one day get increasing minutes past
# noon, oldest first.
versions=$(sed -n 's/^## \[\([^]]*\)\] - \([0-9-]*\)$/\1 \2/p' "$changelog")
[ -n "$versions" ] || { echo "debian-changelog.sh: no '## [VERSION] - DATE' heading in $changelog" >&2; exit 1; }
count=$(wc -l <<<"$versions")

index=0
while read -r version day; do
    minute=$((count - 1 - index))
    stamp=$(LC_ALL=C date -u -R -d "$day 12:$(printf %02d "$minute"):00 UTC")
    [ "$index" -gt 0 ] && echo
    echo "$package ($version-$release) unstable; urgency=medium"
    echo
    # The version's section: "### Kind" headings become "* Kind:", bullets
    # "- ..." (with their indented continuation lines) become "- ..." items
    # under it, re-wrapped to Debian's 80 columns; backticks are dropped.
    awk -v version="$version" '
        function flush() {
            if (text == "") return
            n = split(text, words, " ")
            line = lead
            for (i = 1; i <= n; i++) {
                if (line != lead && length(line) + 1 + length(words[i]) > 78) {
                    print line
                    line = cont words[i]
                } else {
                    line = (line == lead) ? lead words[i] : line " " words[i]
                }
            }
            print line
            text = ""
        }
        /^## \[/ { flush(); inside = (index($0, "## [" version "]") == 1); next }
        !inside { next }
        /^### / { flush(); print "  * " substr($0, 5) ":"; lead = "    - "; cont = "      "; next }
        /^- / { flush(); para = 0; text = substr($0, 3); if (lead == "") { lead = "  * "; cont = "    " } next }
        /^  +[^ ]/ && text != "" { sub(/^ +/, ""); text = text " " $0; next }
        /^$/ { flush(); para = 0; next }
        /^\[/ { next }
        para && text != "" { text = text " " $0; next }
        { flush(); para = 1; text = $0; if (lead == "") { lead = "  * "; cont = "    " } }
        END { flush() }
    ' "$changelog" | tr -d '`'
    echo
    echo " -- $maintainer  $stamp"
    index=$((index + 1))
done <<<"$versions"
