#!/usr/bin/env bash
# Times the pulse backend beside pactl on a private PulseAudio server with 1,
# 8 and 32 null sinks of 4 playing streams each (module-sine):
#   gainwright GET:ALL                 beside  pactl list sinks
#   gainwright SET:0:0:-1 VOLUME:40    beside  pactl set-sink-volume @DEFAULT_SINK@ 40%
# Run by hand; prints Markdown tables of the medians and of the fastest runs,
# with the ratios Gainwright / pactl.
#
#   bench/pulse.sh [SINKS...]      (default: 1 8 32; RUNS=30 runs each)
#
# The server runs with its own XDG_RUNTIME_DIR and HOME in a temporary
# directory and is stopped by its process ID when the script ends, however it
# ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=build-bench
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 8 32)
streams=4
runs=${RUNS:-30}

bash scripts/install-deps.sh cmake make g++ pkg-config nlohmann-json3-dev libpulse-dev \
  pulseaudio pulseaudio-utils hyperfine python3
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DGAINWRIGHT_TESTS=OFF >/dev/null
cmake --build "$out" -j2 --target gainwright >/dev/null
program=$root/$out/gainwright

work=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Counts the sink list requests a program makes (each of Gainwright's looks
# at the server asks for the sinks once), through LD_PRELOAD.
cat >"$work/count.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
static unsigned requests;
void *pa_context_get_sink_info_list(void *context, void *callback, void *user) {
    void *(*real)(void *, void *, void *) = dlsym(RTLD_NEXT, "pa_context_get_sink_info_list");
    ++requests;
    return real(context, callback, user);
}
__attribute__((destructor)) static void report(void) {
    const char *path = getenv("SINK_LIST_COUNT");
    FILE *file = path ? fopen(path, "w") : NULL;
    if (file) { fprintf(file, "%u\n", requests); fclose(file); }
}
C
cc -shared -fPIC -O2 -o "$work/count.so" "$work/count.c" -ldl
requests() { # requests COMMAND...: the sink list requests of one run
  SINK_LIST_COUNT=$work/count LD_PRELOAD=$work/count.so "$@" >/dev/null
  cat "$work/count"
}

mkdir -m 700 "$work/home" "$work/runtime"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime GAINWRIGHT_SERVICE=pulse
unset PULSE_SERVER PULSE_COOKIE DISPLAY GAINWRIGHT_DEVICES

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load=module-native-protocol-unix --log-target=file:"$work/server.log" 2>/dev/null &
server=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { echo "bench/pulse: the server did not start" >&2; exit 1; }
  sleep 0.05
done
pactl info >/dev/null

sinks=0
add_sinks_up_to() {
  while [ "$sinks" -lt "$1" ]; do
    sinks=$((sinks + 1))
    pactl load-module module-null-sink sink_name="bench$sinks" \
      "sink_properties=\"device.description='Bench Sink $sinks'\"" >/dev/null
    for stream in $(seq "$streams"); do
      pactl load-module module-sine sink="bench$sinks" frequency=$((200 + 100 * stream)) >/dev/null
    done
  done
  pactl set-default-sink bench1
}

for count in "${counts[@]}"; do
  add_sinks_up_to "$count"

  # The program sees what pactl sees: device 0 and one device per sink, each
  # with its streams; a SET reaches the server.
  "$program" GET:ALL >"$work/get.txt" 2>"$work/get.err"
  devices=$(grep -c '^\[mixer:' "$work/get.txt" || true)
  listed_streams=$(grep -c '\[control: *[0-9]' "$work/get.txt" || true)
  if [ -s "$work/get.err" ] || [ "$devices" -ne $((count + 1)) ] ||
    [ "$listed_streams" -ne $((count + count * streams)) ]; then
    echo "bench/pulse: GET:ALL with $count sinks lists $devices devices and $listed_streams lines:" >&2
    cat "$work/get.err" "$work/get.txt" >&2
    exit 1
  fi
  pactl set-sink-volume @DEFAULT_SINK@ 75%
  "$program" SET:0:0:-1 VOLUME:40 >/dev/null
  if ! pactl get-sink-volume @DEFAULT_SINK@ | grep -q ' 40% '; then
    echo "bench/pulse: SET:0:0:-1 VOLUME:40 did not reach the server" >&2
    exit 1
  fi

  echo "$(requests "$program" GET:ALL) $(requests "$program" SET:0:0:-1 VOLUME:40)" \
    >"$work/requests-$count"
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/get-$count.json" \
    "$program GET:ALL" "pactl list sinks" >/dev/null 2>&1
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/set-$count.json" \
    "$program SET:0:0:-1 VOLUME:40" "pactl set-sink-volume @DEFAULT_SINK@ 40%" >/dev/null 2>&1
done

# The medians, and the fastest runs (the least disturbed by other work on
# the machine), with the ratios Gainwright / pactl and the growth.
python3 - "$work" "$streams" "${counts[@]}" <<'PY'
import json, sys
work, streams, counts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def times(kind, count, stat):
    results = json.load(open(f"{work}/{kind}-{count}.json"))["results"]
    return [r[stat] * 1000 for r in results]
for stat, title in (("median", "Medians"), ("min", "Fastest runs")):
    print(f"{title} (ms):\n")
    print("| sinks | streams | GET:ALL | pactl list sinks | ratio | SET | pactl set-sink-volume | ratio |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for count in counts:
        g, s = times("get", count, stat), times("set", count, stat)
        print(f"| {count} | {int(count) * streams} | {g[0]:.1f} | {g[1]:.1f} | {g[0] / g[1]:.2f} "
              f"| {s[0]:.1f} | {s[1]:.1f} | {s[0] / s[1]:.2f} |")
    if stat == "median":
        looks = [open(f"{work}/requests-{count}").read().split() for count in counts]
        print(f"\nLooks at the server (sink list requests) for {' / '.join(counts)} sinks: "
              f"GET:ALL {' / '.join(l[0] for l in looks)}, SET {' / '.join(l[1] for l in looks)}.")
    if len(counts) > 1:
        first, last = counts[0], counts[-1]
        grow = lambda kind, i: times(kind, last, stat)[i] / times(kind, first, stat)[i]
        print(f"\nFrom {first} to {last} sinks: GET:ALL {grow('get', 0):.2f} times "
              f"(pactl list sinks {grow('get', 1):.2f}), SET {grow('set', 0):.2f} times "
              f"(pactl set-sink-volume {grow('set', 1):.2f}).")
    print()
PY
