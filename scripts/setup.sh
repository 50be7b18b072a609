#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what a fresh Debian machine lacks, then configures and builds the
# project (Release) into build/. Quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# The second line: what the installation, package and window screenshot tests check with.
packages=(g++ make cmake pkg-config qtbase5-dev libhdf5-dev zlib1g-dev xvfb xauth xdotool
          desktop-file-utils shared-mime-info libxml2-utils groff-base dpkg-dev file x11-apps lintian)
./scripts/install-missing.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2
