#!/usr/bin/env bash
# Times the alsa backend beside amixer on the same ALSA control device: a
# real card's control set (the HD-Audio desktop card PCH of
# tests/fixtures/alsa-cards/desktop-pch-dgx.state, a saved asound.state)
# presented by the tests' control plugin (tests/alsa/plugin), so that it runs
# without a sound card. Run by hand; prints Markdown tables.
#
#   bench/alsa.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first). Environment: RUNS (default 100; 15 with
# --kernel), the rounds of each group.
#
#   bench/alsa.sh --kernel [--program PATH]
#
# The same on the kernel's own drivers instead: boots the virtual machine of
# the kernel test stage (tests/kernel/vm.sh; the kernel cached in
# build/kernel) and times, on each of its cards, interleaved in the guest
# (bench/alsa-kernel-guest.sh):
#   amixer -D hw:N -M scontents            |  gainwright GET:ALL
#   amixer -D hw:N -M sset <main> 40%      |  gainwright SET:0:0:-1 VOLUME:40
# (GAINWRIGHT_ALSA_DEVICES=hw:N; SET:0:0:0 where the card has no own line;
# before each run the element goes back to 0%), each pair once as the
# system places the programs and once with address-space randomisation off
# for both (setarch -R). Under emulation only the ratio means anything.
#
# Side by side, interleaved (bench/interleave.cpp: one run of each command
# per round, the order alternating, so that a machine whose speed drifts
# weighs on both alike; the ratio is the median of each round's own ratio):
#   amixer -D pch -M scontents        |  gainwright GET:ALL
#   amixer -D pch -M sset Master 40%  |  gainwright SET:0:0:-1 VOLUME:40
#   GAINWRIGHT_FORMAT=text ...        |  GAINWRIGHT_FORMAT=json gainwright GET:ALL
# Before each run of a SET, Master goes back to 0%, so that every run writes;
# before timing, the SET must leave Master where amixer's leaves it.
# Then the instructions each command takes (valgrind's callgrind, one run
# each), which the load of a shared machine does not change.
#
# The card lives in a temporary directory that serves as HOME (its
# .asoundrc defines the card, on a copy of the state file), removed when the
# script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh

kernel=false
if [ "${1:-}" = --kernel ]; then
  kernel=true
  shift
fi
runs=${RUNS:-100}

bash scripts/install-deps.sh native alsa bench
bench_program alsa "$@"

if $kernel; then
  runs=${RUNS:-15}
  bash scripts/install-deps.sh kernel
  source tests/kernel/vm.sh
  # Where the guest sees it: the host's files, but not its /tmp.
  guest=$(pwd)/build-bench/kernel
  mkdir -p "$guest"
  g++ -std=c++20 -O2 -Wall -Wextra bench/interleave.cpp -o "$guest/interleave"
  kernel_vm_prepare build/kernel
  status=0
  kernel_vm_run "$guest/results" 1800 bench/alsa-kernel-guest.sh "$program" "$guest/interleave" \
    "$runs" "$guest/results" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "bench/alsa: the guest's run failed (see $guest/results/console.log)" >&2
    exit 1
  fi
  cat "$guest/results/bench.md"
  exit 0
fi

bench_work_dir

# The plugin as a loaded plugin is built (PIC: alsa-lib's version symbol).
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -std=c++20 -O2 -Wall -Wextra -shared -fPIC -DPIC tests/alsa/plugin/TestControlPlugin.cpp \
  -o "$work/plugin.so" $(pkg-config --cflags --libs alsa)

# The desktop card, on a copy: a write is kept in the state file.
cp tests/fixtures/alsa-cards/desktop-pch-dgx.state "$work/card.state"
cat >"$work/.asoundrc" <<EOF
ctl_type.gwtest { lib "$work/plugin.so" }
ctl.pch { type gwtest state "$work/card.state" card "PCH" }
EOF
mkdir "$work/run"
# ALSA's configuration asks whether a PulseAudio server runs: never start one.
printf 'autospawn = no\n' >"$work/client.conf"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/.config
export PULSE_CLIENTCONFIG=$work/client.conf
export GAINWRIGHT_SERVICE=alsa GAINWRIGHT_ALSA_DEVICES=pch
unset GAINWRIGHT_DEVICES

# What each command does, before it is timed.
master() { amixer -D pch -M sget Master | grep -o '\[[0-9]*%\]' | head -1; }
listing=$("$program" GET:ALL 2>"$work/err")
if [ -s "$work/err" ] || ! grep -q '^\[mixer:0\] PCH' <<<"$listing"; then
  echo "bench/alsa: GET:ALL did not list the card cleanly" >&2
  cat "$work/err" >&2
  exit 1
fi
# Master has 65 steps: 40% is the step amixer writes for it (shown as 39%).
amixer -q -D pch sset Master 0%
amixer -q -D pch -M sset Master 40%
want=$(master)
amixer -q -D pch sset Master 0%
"$program" SET:0:0:-1 VOLUME:40 >/dev/null
if [ "$(master)" != "$want" ]; then
  echo "bench/alsa: SET left Master at $(master), not at amixer's $want" >&2
  exit 1
fi

# The interleaving timer.
g++ -std=c++20 -O2 -Wall -Wextra bench/interleave.cpp -o "$work/interleave"

# Median and fastest run in ms of each command, interleaved, and the median
# of its time against the first command's in the same round.
time_group() { # PREPARE COMMAND...
  local prepare=$1
  shift
  local arguments=("$runs" 3)
  [ -n "$prepare" ] && arguments+=(--prepare "$prepare")
  "$work/interleave" "${arguments[@]}" "$@" |
    awk -F'\t' '{ printf "| `%s` | %s | %s | %s | %.2f |\n", $1, $2, $3, $4, $5 }'
}

echo "| command | median ms | fastest ms | rounds | against the first, per round |"
echo "|---|---:|---:|---:|---:|"
time_group "" "amixer -D pch -M scontents" "$program GET:ALL"
time_group "amixer -q -D pch sset Master 0%" \
  "amixer -q -D pch -M sset Master 40%" "$program SET:0:0:-1 VOLUME:40"
time_group "" "env GAINWRIGHT_FORMAT=text $program GET:ALL" \
  "env GAINWRIGHT_FORMAT=json $program GET:ALL"

# Instructions of one run (all threads) of each, against amixer's.
instructions() { # COMMAND...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
count_pair() { # PREPARE OURS THEIRS
  local ours theirs
  eval "$1"
  # shellcheck disable=SC2086 # the commands are words
  ours=$(instructions $2)
  eval "$1"
  # shellcheck disable=SC2086
  theirs=$(instructions $3)
  python3 - "$ours" "$theirs" "$2" "$3" <<'PY'
import sys
ours, theirs = int(sys.argv[1]), int(sys.argv[2])
print(f"| `{sys.argv[3]}` | {ours / 1e6:.2f} | {ours / theirs:.2f} |")
print(f"| `{sys.argv[4]}` | {theirs / 1e6:.2f} | 1.00 |")
PY
}
echo
echo "| command | million instructions | against amixer |"
echo "|---|---:|---:|"
count_pair true "$program GET:ALL" "amixer -D pch -M scontents"
count_pair "amixer -q -D pch sset Master 0%" \
  "$program SET:0:0:-1 VOLUME:40" "amixer -q -D pch -M sset Master 40%"
