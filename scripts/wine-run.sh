#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a 64-bit Windows program under Wine, quietly. The caller chooses the
# prefix (WINEPREFIX); Debian 12 has no wine64 command on the path.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -x /usr/lib/wine/wine64 ]; then
    exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
