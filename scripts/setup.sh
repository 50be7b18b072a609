#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what a fresh Debian machine lacks to build and run the programs,
# with --package also what making the Debian package needs, with --tests
# also what the tests need; then configures and builds the project (Release)
# into build/. Quiet when everything is already there.
# Usage: setup.sh [--package | --tests]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ make cmake pkg-config qtbase5-dev libhdf5-dev zlib1g-dev)
case "${1:-}" in
--package) packages+=(dpkg-dev file) ;;
--tests)
    # What the installation, package and window screenshot tests check with,
    # and the NWB validator's libraries.
    packages+=(dpkg-dev file xvfb xauth xdotool desktop-file-utils shared-mime-info libxml2-utils groff-base
               x11-apps lintian python3-hdmf python3-yaml python3-h5py)
    ;;
esac
./scripts/install-missing.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2
