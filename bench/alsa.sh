#!/usr/bin/env bash
# Times the alsa backend beside amixer on the same ALSA control device: a
# made-up card of the tests' control plugin (tests/alsa/plugin), so that it
# runs without a sound card. Run by hand; prints a Markdown table.
#
#   bench/alsa.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first). Environment: RUNS (default 30), the most
# runs of one command.
#
# Side by side in one hyperfine run each:
#   gainwright GET:ALL                |  amixer -D bench contents
#   gainwright SET:0:0:-1 VOLUME:40   |  amixer -D bench -M sset Master 40%
#   GAINWRIGHT_FORMAT=json gainwright GET:ALL  |  GAINWRIGHT_FORMAT=text ...
#                                     (its ratio is against the text's)
# Before each run of a SET, Master goes back to 0%, so that every run writes.
#
# The card lives in a temporary directory that serves as HOME (its
# .asoundrc defines the card), removed when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh

runs=${RUNS:-30}

bash scripts/install-deps.sh native alsa bench
bench_program alsa "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The plugin as a loaded plugin is built (PIC: alsa-lib's version symbol).
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -std=c++20 -O2 -Wall -Wextra -shared -fPIC -DPIC tests/alsa/plugin/TestControlPlugin.cpp \
  -o "$work/plugin.so" $(pkg-config --cflags --libs alsa)

# A desktop card: main and other playback elements, stereo and mono, dB and
# plain ranges, exclusive capture switches, a capture volume.
cat >"$work/bench.card" <<'EOF'
card|Bench Card
int|0|2|0|87|scale:-6525:75:mute|80,60|Master Playback Volume
bool|0|2|1,1|Master Playback Switch
int|0|2|0|31|-|20,20|Headphone Playback Volume
bool|0|1|1|Headphone Playback Switch
bool|0|1|0|Speaker Playback Switch
int|0|2|0|255|scale:-5100:20|200,200|PCM Playback Volume
int|0|1|0|15|minmax:-1800:0|3|Beep Playback Volume
int|0|2|0|31|-|10,10|Mic Playback Volume
bool|0|2|0,0|Mic Playback Switch
int|0|2|0|31|-|10,10|Line Playback Volume
bool|0|2|0,0|Line Playback Switch
enum|0|2|Mic;Line;CD|0,0|Capture Source
int|0|2|0|63|scale:-1725:75|40,40|Capture Volume
bool|0|2|1,1|Capture Switch
EOF
cat >"$work/.asoundrc" <<EOF
ctl_type.gwtest { lib "$work/plugin.so" }
ctl.bench { type gwtest file "$work/bench.card" }
EOF
mkdir "$work/run"
# ALSA's configuration asks whether a PulseAudio server runs: never start one.
printf 'autospawn = no\n' >"$work/client.conf"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/.config
export PULSE_CLIENTCONFIG=$work/client.conf
export GAINWRIGHT_SERVICE=alsa GAINWRIGHT_ALSA_DEVICES=bench
unset GAINWRIGHT_DEVICES

# What each command does, before it is timed.
master() { amixer -D bench -M sget Master | grep -o '\[[0-9]*%\]' | head -1; }
listing=$("$program" GET:ALL 2>"$work/err")
if [ -s "$work/err" ] || ! grep -q '^\[mixer:0\] Bench Card' <<<"$listing"; then
  echo "bench/alsa: GET:ALL did not list the card cleanly" >&2
  cat "$work/err" >&2
  exit 1
fi
for set in "$program SET:0:0:-1 VOLUME:40" "amixer -q -D bench -M sset Master 40%"; do
  amixer -q -D bench sset Master 0%
  $set >/dev/null
  if [ "$(master)" != "[40%]" ]; then
    echo "bench/alsa: \"$set\" left Master at $(master), not 40%" >&2
    exit 1
  fi
done

# Median and fastest run in ms of each command of one hyperfine run.
time_group() { # NAME PREPARE COMMAND...
  local name=$1 prepare=$2
  shift 2
  local arguments=(-N --warmup 3 --min-runs 5 --max-runs "$runs" --export-json "$work/$name.json")
  [ -n "$prepare" ] && arguments+=(--prepare "$prepare")
  if ! hyperfine "${arguments[@]}" "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    exit 1
  fi
  python3 - "$work/$name.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[1]["median"]
for r in results:
    print(f"| `{r['command']}` | {r['median'] * 1000:.1f} | {min(r['times']) * 1000:.1f} "
          f"| {len(r['times'])} | {r['median'] / base:.2f} |")
PY
}

echo "| command | median ms | fastest ms | runs | median against amixer |"
echo "|---|---:|---:|---:|---:|"
time_group list "" "$program GET:ALL" "amixer -D bench contents"
time_group set "amixer -q -D bench sset Master 0%" \
  "$program SET:0:0:-1 VOLUME:40" "amixer -q -D bench -M sset Master 40%"
time_group format "" "env GAINWRIGHT_FORMAT=json $program GET:ALL" \
  "env GAINWRIGHT_FORMAT=text $program GET:ALL"
