#!/usr/bin/env bash
# Builds the native program when needed and lists the bundled demo devices.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake make g++ pkg-config nlohmann-json3-dev libgtest-dev libgmock-dev libpulse-dev
if [ ! -x build/gainwright ] || [ -n "$(find app mixer platform CMakeLists.txt -newer build/gainwright -print -quit)" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target gainwright >/dev/null
fi
# The demo devices are the simulated service's; the default on Linux is the
# sound server.
GAINWRIGHT_SERVICE=simulated exec build/gainwright GET:ALL
