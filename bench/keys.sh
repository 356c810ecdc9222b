#!/usr/bin/env bash
# Times the volume key words (GAINWRIGHT_ACTIONS=extended: VOLUME:+5% and
# MUTE:TOGGLE) beside a one-shot SET of the same change and beside the sound
# system's own tools, on a private PulseAudio server and on the replayed
# desktop card (tests/fixtures/alsa-cards/desktop-pch-dgx.state through the
# tests' control plugin). Run by hand; prints Markdown tables.
#
#   bench/keys.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first). Environment: RUNS (default 100), the
# rounds of each group.
#
# Each group is timed side by side, interleaved and paired
# (bench/interleave.cpp: one run of each command per round, the order
# alternating; the ratio is the median of each round's own ratio against the
# group's first command). Before every run the line goes back to 50% and
# unmuted, so that every run of every command makes the same change:
#   pulse: SET:0:0:-1 VOLUME:55 | VOLUME:+5% | pactl set-sink-volume @DEFAULT_SINK@ +5%
#          SET:0:0:-1 MUTE:ON   | MUTE:TOGGLE | pactl set-sink-mute @DEFAULT_SINK@ toggle
#   alsa:  SET:0:0:-1 VOLUME:55 | VOLUME:+5% | amixer -M sset Master 5%+
#          SET:0:0:-1 MUTE:ON   | MUTE:TOGGLE | amixer sset Master toggle
# each group once against the SET and once against the tool. Every timed
# command runs through env (the program's with the variable set), so that
# each pays the same start.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh
source scripts/lib/private-pulse.sh

runs=${RUNS:-100}

bash scripts/install-deps.sh native pulse alsa bench
bench_program keys "$@"

bench_work_dir private_pulse_stop

g++ -std=c++20 -O2 -Wall -Wextra bench/interleave.cpp -o "$work/interleave"
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -std=c++20 -O2 -Wall -Wextra -shared -fPIC -DPIC tests/alsa/plugin/TestControlPlugin.cpp \
  -o "$work/plugin.so" $(pkg-config --cflags --libs alsa)

ours="env GAINWRIGHT_ACTIONS=extended $program"

# One group: its table rows, against its first command.
time_group() { # PREPARE COMMAND...
  local prepare=$1
  shift
  "$work/interleave" "$runs" 3 --prepare "$prepare" "$@" |
    awk -F'\t' '{ printf "| `%s` | %s | %s | %s | %.2f |\n", $1, $2, $3, $4, $5 }' |
    sed "s|$program|gainwright|g"
}
table_head() {
  echo "| command | median ms | fastest ms | rounds | against the first, per round |"
  echo "|---|---:|---:|---:|---:|"
}
# What a run leaves, before it is timed: the same as the tool's own command.
# With PERCENT (a command that prints the percent the tool shows), a step's
# printed "Set VOLUME to N%" must be that percent after the run too.
same_result() { # WHAT PREPARE SHOW OURS THEIRS [PERCENT]
  local mine theirs said printed shown
  eval "$2"
  # shellcheck disable=SC2086 # the commands are words
  said=$($4)
  mine=$(eval "$3")
  if [ -n "${6:-}" ]; then
    printed=$(printf '%s\n' "$said" | sed -n 's/^Set VOLUME to \([0-9]*%\).*/\1/p')
    shown=$(eval "$6")
    if [ "$printed" != "$shown" ]; then
      echo "bench/keys: $1: $4 prints \"$printed\", the tool shows \"$shown\" after it" >&2
      exit 1
    fi
  fi
  eval "$2"
  # shellcheck disable=SC2086
  $5 >/dev/null
  theirs=$(eval "$3")
  if [ "$mine" != "$theirs" ]; then
    echo "bench/keys: $1: $4 leaves \"$mine\", $5 leaves \"$theirs\"" >&2
    exit 1
  fi
}

# PulseAudio: one sink, the default.
private_pulse_start "$work/server"
pactl load-module module-null-sink sink_name=bench rate=8000 \
  "sink_properties=\"device.description='Bench Sink'\"" >/dev/null
pactl set-default-sink bench
volume_back="pactl set-sink-volume @DEFAULT_SINK@ 50%"
mute_back="pactl set-sink-mute @DEFAULT_SINK@ 0"
# The percents pactl shows (the program's server volume may differ from
# pactl's by a unit of the 65536 of 100%).
pulse_volume="pactl get-sink-volume @DEFAULT_SINK@ | head -1 | grep -o '[0-9]*%' | head -1"
pulse_mute="pactl get-sink-mute @DEFAULT_SINK@"
export GAINWRIGHT_SERVICE=pulse
unset GAINWRIGHT_DEVICES GAINWRIGHT_TRACE DISPLAY
same_result "pulse step" "$volume_back" "$pulse_volume" "$ours SET:0:0:-1 VOLUME:+5%" \
  "pactl set-sink-volume @DEFAULT_SINK@ +5%" "$pulse_volume"
same_result "pulse toggle" "$mute_back" "$pulse_mute" "$ours SET:0:0:-1 MUTE:TOGGLE" \
  "pactl set-sink-mute @DEFAULT_SINK@ toggle"
echo "### pulse"
echo
table_head
time_group "$volume_back" "$ours SET:0:0:-1 VOLUME:55" "$ours SET:0:0:-1 VOLUME:+5%"
time_group "$volume_back" "env pactl set-sink-volume @DEFAULT_SINK@ +5%" "$ours SET:0:0:-1 VOLUME:+5%"
time_group "$mute_back" "$ours SET:0:0:-1 MUTE:ON" "$ours SET:0:0:-1 MUTE:TOGGLE"
time_group "$mute_back" "env pactl set-sink-mute @DEFAULT_SINK@ toggle" "$ours SET:0:0:-1 MUTE:TOGGLE"
private_pulse_stop

# ALSA: the desktop card, on a copy (a write is kept in the state file).
cp tests/fixtures/alsa-cards/desktop-pch-dgx.state "$work/card.state"
cat >"$work/.asoundrc" <<EOF
ctl_type.gwtest { lib "$work/plugin.so" }
ctl.pch { type gwtest state "$work/card.state" card "PCH" }
EOF
mkdir -p "$work/run"
printf 'autospawn = no\n' >"$work/client.conf"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/.config
export PULSE_CLIENTCONFIG=$work/client.conf
export GAINWRIGHT_SERVICE=alsa GAINWRIGHT_ALSA_DEVICES=pch
volume_back="amixer -q -D pch -M sset Master 50%"
mute_back="amixer -q -D pch sset Master unmute"
alsa_master="amixer -D pch sget Master | tail -1"
alsa_percent="amixer -D pch -M sget Master | tail -1 | grep -o '[0-9]*%'"
same_result "alsa step" "$volume_back" "$alsa_master" "$ours SET:0:0:-1 VOLUME:+5%" \
  "amixer -q -D pch -M sset Master 5%+" "$alsa_percent"
same_result "alsa toggle" "$mute_back" "$alsa_master" "$ours SET:0:0:-1 MUTE:TOGGLE" \
  "amixer -q -D pch sset Master toggle"
echo
echo "### alsa"
echo
table_head
time_group "$volume_back" "$ours SET:0:0:-1 VOLUME:55" "$ours SET:0:0:-1 VOLUME:+5%"
time_group "$volume_back" "env amixer -q -D pch -M sset Master 5%+" "$ours SET:0:0:-1 VOLUME:+5%"
time_group "$mute_back" "$ours SET:0:0:-1 MUTE:ON" "$ours SET:0:0:-1 MUTE:TOGGLE"
time_group "$mute_back" "env amixer -q -D pch sset Master toggle" "$ours SET:0:0:-1 MUTE:TOGGLE"
