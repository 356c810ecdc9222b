#!/usr/bin/env bash
# The cost of a watch (GAINWRIGHT_WATCH=1) on the simulated service: idle
# wake-ups, a burst of 1,000 changes, memory and descriptors over 10,000
# changes, and CPU time per update against a one-shot GET
# (bench/watch_sim.py says how each is taken). Run by hand; prints a
# Markdown table.
#
#   bench/watch.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh

bash scripts/install-deps.sh native bench
bench_program watch "$@"

bench_work_dir
cp platform/sim/DemoDevices.json "$work/devices.json"
python3 bench/watch_sim.py "$program" "$work/devices.json"
