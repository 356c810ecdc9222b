#!/usr/bin/env bash
# Times the pulse backend beside pactl and beside the least any libpulse
# client must do (bench/pulse_list_floor.cpp, bench/pulse_set_floor.cpp), on
# one private PulseAudio server. Run by hand; prints Markdown tables.
#
#   bench/pulse.sh [--program PATH]
#
# PATH is the gainwright under test (default: build-bench/gainwright, built
# here as a Release program first). Environment: RUNS (default 20), the most
# runs of one command; GROWTH (default "1 16 64 128 256"), the sink counts of
# the growth series.
#
# Side by side in one hyperfine run each, with 1 sink and with 32 sinks, each
# sink with 4 playing streams (bench/pulse_players.cpp):
#   gainwright GET:ALL  |  pactl list sinks  |  pactl list  |  pulse_list_floor
#   gainwright SET:0:0:-1 VOLUME:40  |  pactl set-sink-volume @DEFAULT_SINK@ 40%
#                                    |  pulse_set_floor
#   GAINWRIGHT_FORMAT=text gainwright GET:ALL  |  GAINWRIGHT_FORMAT=json ...
#                                    (both through env, so that both pay it)
# then GET:ALL (and pulse_list_floor) with GROWTH sinks and no streams, with
# the time per line of the listing.
#
# The server and the streams run with their own XDG_RUNTIME_DIR and HOME in a
# temporary directory and are stopped by their process IDs when the script
# ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-program.sh
source scripts/lib/private-pulse.sh

runs=${RUNS:-20}
read -r -a growth <<<"${GROWTH:-1 16 64 128 256}"
sizes=(1 32)
streams=4

bash scripts/install-deps.sh native pulse bench
bench_program pulse "$@"

players=() # the PIDs of the stream players
playing=0  # the streams they play
stop_players() {
  local pid
  for pid in "${players[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${players[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  players=()
  playing=0
}
stop_all() {
  stop_players
  private_pulse_stop
}
bench_work_dir stop_all

for client in pulse_list_floor pulse_set_floor pulse_players; do
  # shellcheck disable=SC2046 # pkg-config's flags are words
  # Linked as the program is: the C++ run time built in.
  g++ -std=c++20 -O2 -Wall -Wextra -static-libstdc++ -static-libgcc "bench/$client.cpp" \
    -o "$work/$client" $(pkg-config --cflags --libs libpulse)
done
list_floor=$work/pulse_list_floor
set_floor=$work/pulse_set_floor

# Counts the sink list requests a run makes (each of its looks at the
# server's devices asks for the sinks once), from its trace of every request
# (the program loads libpulse itself, so no LD_PRELOAD library can see them).
looks() { # looks COMMAND...: the sink list requests of one run
  rm -f "$work/trace"
  GAINWRIGHT_TRACE=$work/trace "$@" >/dev/null
  grep -c '^pulse: get_sink_info_list$' "$work/trace" || true
}

private_pulse_start "$work/server"
export GAINWRIGHT_SERVICE=pulse
unset GAINWRIGHT_DEVICES GAINWRIGHT_TRACE DISPLAY

# Null sinks and streams at 8 kHz, the streams with a second of buffer: 128
# playing streams cost the machine little beside what is measured. The
# streams come from bench/pulse_players.cpp, many in one connection: the
# server takes only some 60 clients, so one pacat per stream cannot make 128.
sinks=0
add_sinks_up_to() { # COUNT
  while [ "$sinks" -lt "$1" ]; do
    sinks=$((sinks + 1))
    if ! pactl load-module module-null-sink sink_name="bench$sinks" rate=8000 \
      "sink_properties=\"device.description='Bench Sink $sinks'\"" >/dev/null; then
      echo "bench/pulse: sink $sinks could not be added; the server said:" >&2
      grep '^E:' "$work/server/pulseaudio.log" >&2
      exit 1
    fi
  done
  pactl set-default-sink bench1
}
remove_sinks() {
  stop_players
  pactl unload-module module-null-sink
  # The server unloads them after it answers.
  local i
  for i in $(seq 100); do
    [ -z "$(pactl list short sinks)" ] && break
    sleep 0.1
  done
  sinks=0
}
add_players() { # SINK...: $streams playing streams on each
  local sink names=() out=$work/players-${#players[@]}
  for sink in "$@"; do
    for _ in $(seq "$streams"); do
      names+=("bench$sink")
    done
  done
  "$work/pulse_players" "${names[@]}" >"$out" 2>>"$work/players.log" &
  players+=($!)
  playing=$((playing + ${#names[@]}))
  local i
  for i in $(seq 100); do
    grep -q ready "$out" && [ "$(pactl list short sink-inputs | wc -l)" -eq "$playing" ] && return 0
    sleep 0.1
  done
  echo "bench/pulse: $playing streams wanted, the server plays $(pactl list short sink-inputs | wc -l):" >&2
  cat "$work/players.log" >&2
  exit 1
}

# What each command sees and does, before it is timed: the program lists
# device 0 and one device per sink with all its streams, the list floor every
# sink and stream, and each SET reaches the server.
check_listings() { # SINKS STREAMS
  local want_sinks=$1 want_streams=$2
  "$program" GET:ALL >"$work/get.txt" 2>"$work/get.err"
  local devices lines
  devices=$(grep -c '^\[mixer:' "$work/get.txt" || true)
  lines=$(grep -c '\[control: *[0-9]' "$work/get.txt" || true)
  if [ -s "$work/get.err" ] || [ "$devices" -ne $((want_sinks + 1)) ] ||
    [ "$lines" -ne $((want_sinks + want_streams)) ]; then
    echo "bench/pulse: GET:ALL with $want_sinks sinks and $want_streams streams lists $devices devices and $lines lines:" >&2
    cat "$work/get.err" "$work/get.txt" >&2
    exit 1
  fi
  "$list_floor" >"$work/floor.txt"
  if [ "$(grep -c '^sink ' "$work/floor.txt")" -ne "$want_sinks" ] ||
    [ "$(grep -c '^sink-input ' "$work/floor.txt")" -ne "$want_streams" ]; then
    echo "bench/pulse: pulse_list_floor with $want_sinks sinks and $want_streams streams:" >&2
    cat "$work/floor.txt" >&2
    exit 1
  fi
}
check_set() { # COMMAND...
  pactl set-sink-volume @DEFAULT_SINK@ 75%
  "$@" >/dev/null
  if ! pactl get-sink-volume @DEFAULT_SINK@ | grep -q ' 40% '; then
    echo "bench/pulse: $* did not set the default sink to 40%" >&2
    exit 1
  fi
}

hyperfine_json() { # JSON WARMUP MIN_RUNS COMMAND...
  local json=$1 warmup=$2 min_runs=$3
  shift 3
  local max_runs=$((runs > min_runs ? runs : min_runs))
  hyperfine -N --warmup "$warmup" --min-runs "$min_runs" --max-runs "$max_runs" \
    --export-json "$json" "$@" >/dev/null 2>"$work/hyperfine.err" || {
    cat "$work/hyperfine.err" >&2
    exit 1
  }
}

get_commands=("$program GET:ALL" "pactl list sinks" "pactl list" "$list_floor")
set_commands=("$program SET:0:0:-1 VOLUME:40" "pactl set-sink-volume @DEFAULT_SINK@ 40%" "$set_floor")
format_commands=("env GAINWRIGHT_FORMAT=text $program GET:ALL" "env GAINWRIGHT_FORMAT=json $program GET:ALL")
for size in "${sizes[@]}"; do
  first=$((sinks + 1))
  add_sinks_up_to "$size"
  if [ "$first" -le "$size" ]; then
    # shellcheck disable=SC2046 # one number a word
    add_players $(seq "$first" "$size")
  fi
  check_listings "$size" $((size * streams))
  check_set "$program" SET:0:0:-1 VOLUME:40
  check_set pactl set-sink-volume @DEFAULT_SINK@ 40%
  check_set "$set_floor"
  echo "$(looks "$program" GET:ALL) $(looks "$program" SET:0:0:-1 VOLUME:40)" >"$work/looks-$size"
  echo "bench/pulse: $size sinks, $playing streams" >&2
  hyperfine_json "$work/get-$size.json" 3 5 "${get_commands[@]}"
  hyperfine_json "$work/set-$size.json" 3 5 "${set_commands[@]}"
  hyperfine_json "$work/format-$size.json" 3 5 "${format_commands[@]}"
done

remove_sinks
for size in "${growth[@]}"; do
  add_sinks_up_to "$size"
  check_listings "$size" 0
  wc -l <"$work/get.txt" >"$work/lines-$size"
  echo "bench/pulse: growth, $size sinks" >&2
  hyperfine_json "$work/growth-$size.json" 1 3 "$program GET:ALL" "$list_floor"
done

python3 - "$work" "$streams" "${#sizes[@]}" "${sizes[@]}" "${growth[@]}" <<'PY'
import json, sys
work, streams, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sizes, growth = sys.argv[4:4 + n], sys.argv[4 + n:]

def results(name):
    return json.load(open(f"{work}/{name}.json"))["results"]

def ms(result, stat):
    return result[stat] * 1000

get_names = ["gainwright GET:ALL", "pactl list sinks", "pactl list", "pulse_list_floor"]
set_names = ["gainwright SET:0:0:-1 VOLUME:40", "pactl set-sink-volume @DEFAULT_SINK@ 40%",
             "pulse_set_floor"]
print("Times in ms: the median, and the fastest run (the least disturbed by other work "
      "on the machine); ratios of the medians.\n")
for size in sizes:
    looks = open(f"{work}/looks-{size}").read().split()
    print(f"### {size} sink{'s' if size != '1' else ''}, {int(size) * streams} playing streams\n")
    print("| command | median | fastest | runs | / pactl | / floor |")
    print("|---|---:|---:|---:|---:|---:|")
    for kind, names in (("get", get_names), ("set", set_names)):
        rows = results(f"{kind}-{size}")
        pactl, floor = rows[1], rows[-1]
        for name, row in zip(names, rows):
            print(f"| `{name}` | {ms(row, 'median'):.1f} | {ms(row, 'min'):.1f} | {len(row['times'])} "
                  f"| {row['median'] / pactl['median']:.2f} | {row['median'] / floor['median']:.2f} |")
    text, json_ = results(f"format-{size}")
    print(f"\nGET:ALL as JSON: median {ms(json_, 'median'):.1f} against {ms(text, 'median'):.1f} "
          f"as text (fastest {ms(json_, 'min'):.1f} against {ms(text, 'min'):.1f}), "
          f"{json_['median'] / text['median']:.3f} times the text's median; CPU time "
          f"{(json_['user'] + json_['system']) * 1000:.1f} against "
          f"{(text['user'] + text['system']) * 1000:.1f} ms.")
    print(f"\nLooks at the server (sink list requests): GET:ALL {looks[0]}, SET {looks[1]}; "
          "each floor and pactl command 1.\n")

print("### Growth: GET:ALL with no streams\n")
print("| sinks | lines | median | µs per line | fastest | µs per line | pulse_list_floor | ratio |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
per_line = {}
for size in growth:
    lines = int(open(f"{work}/lines-{size}").read())
    program, floor = results(f"growth-{size}")
    per_line[size] = (lines, ms(program, "median"))
    print(f"| {size} | {lines} | {ms(program, 'median'):.1f} "
          f"| {ms(program, 'median') * 1000 / lines:.1f} | {ms(program, 'min'):.1f} "
          f"| {ms(program, 'min') * 1000 / lines:.1f} | {ms(floor, 'median'):.1f} "
          f"| {program['median'] / floor['median']:.2f} |")
if len(growth) > 1:
    (l0, t0), (l1, t1) = per_line[growth[0]], per_line[growth[-1]]
    print(f"\nFrom {growth[0]} to {growth[-1]} sinks: {l1 / l0:.1f} times the lines, "
          f"{t1 / t0:.1f} times the median time.")
PY
