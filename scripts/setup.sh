#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what a fresh Debian machine lacks, then configures and builds the
# project (Release) into build/. Quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# The second line: what the installation, package and window screenshot tests check with.
packages=(g++ make cmake pkg-config qtbase5-dev libhdf5-dev xvfb xauth xdotool
          desktop-file-utils shared-mime-info libxml2-utils groff-base dpkg-dev file x11-apps lintian)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2
