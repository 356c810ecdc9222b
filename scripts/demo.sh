#!/usr/bin/env bash
# Builds the native program when needed and lists the bundled demo devices.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
# The configuration looks for the test libraries too.
bash scripts/install-deps.sh native tests
if [ ! -x build/gainwright ] || [ -n "$(find app mixer platform CMakeLists.txt -newer build/gainwright -print -quit)" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(build_jobs)" --target gainwright >/dev/null
fi
# The demo devices are the simulated service's; the default on Linux is the
# sound server.
GAINWRIGHT_SERVICE=simulated exec build/gainwright GET:ALL
