#!/usr/bin/env bash
# The figures of a watch (GAINWRIGHT_WATCH=1) on a private PulseAudio server
# with one null sink, the default. Run by hand; prints Markdown.
#
#   bench/watch-pulse.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first). Environment: CHANGES (default 40).
#
# bench/watch_pulse.py measures:
# - latency: from `pactl set-sink-volume` returning to the watch's update
#   line being readable, against the event line of a `pactl subscribe`
#   running beside it, both timed for the same change (CHANGES changes, each
#   past the watch's hold of 100 ms);
# - CPU time per update (every thread, from /proc/PID/task/*/schedstat)
#   against a one-shot GET of the same listing (getrusage);
# - a burst: 1,000 volume changes within a second (bench/pulse_burst.cpp):
#   the updates it gives, and whether the last is a one-shot GET's listing;
# - resident memory and open descriptors over 10,000 changes;
# - context switches of every thread over 10 idle seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh
source scripts/lib/private-pulse.sh

bash scripts/install-deps.sh native pulse bench
bench_program watch-pulse "$@"

bench_work_dir private_pulse_stop

# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -std=c++20 -O2 -Wall -Wextra bench/pulse_burst.cpp -o "$work/pulse_burst" \
  $(pkg-config --cflags --libs libpulse)

private_pulse_start "$work/server"
pactl load-module module-null-sink sink_name=bench rate=8000 \
  "sink_properties=\"device.description='Bench Sink'\"" >/dev/null
pactl set-default-sink bench
export GAINWRIGHT_SERVICE=pulse
unset GAINWRIGHT_DEVICES GAINWRIGHT_TRACE GAINWRIGHT_WATCH GAINWRIGHT_FORMAT DISPLAY
python3 bench/watch_pulse.py "$program" "$work/pulse_burst" bench
