#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark: builds the project, generates the workloads (once, under
# build/bench-data) and prints time, throughput and peak memory per workload.
# Usage: bench/run.sh [--runs N] [a] [b] [c] [d] [e] [f] [g] [h] [i] [w]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
missing=()
for package in python3-h5py python3-numpy hdf5-tools; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
exec /usr/bin/python3 bench/bench.py "$@"
