#!/usr/bin/env bash
# Times Gainwright on device files of growing size, measures its peak memory,
# counts its mixer service calls, and compares it with programs that only
# print. Run by hand; writes its figures to standard output. WINDOWS_EXE
# names the 64-bit exe timed under Wine (default build-win64/Gainwright.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/jobs.sh
source scripts/lib/wine-prefix.sh
out=build-bench
work=$out/work
mkdir -p "$work"

bash scripts/install-deps.sh native bench

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DGAINWRIGHT_TESTS=OFF >/dev/null
cmake --build "$out" -j"$(build_jobs)" --target gainwright >/dev/null
g++ -std=c++20 -O2 bench/print_bytes.cpp -o "$out/print_bytes"
program=$root/$out/gainwright

# Runs hyperfine on one command and prints its mean in milliseconds.
mean_ms() {
  local json=$work/hyperfine.json
  hyperfine -N --warmup 5 --runs "${RUNS:-30}" --export-json "$json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["mean"]*1000))' "$json"
}

peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# The service calls a GET:ALL must make on the generated files: the device
# count; at creation, at the stored device number and for each listed device
# one open and (at the next open or at the end) one close, each open reading
# the capabilities, every line's record and every line's control records;
# then two reads per line with volume and mute and three per multiplexer
# source (its volume, the list's values and item texts), two for group 0's own
# line.
expected_calls() {
  local devices=$1 lines=$((8 + 8 * 16))
  local per_open=$((1 + lines + lines))
  local per_device=$((4 * 16 * 2 + 4 * 16 * 3 + 2))
  echo $((1 + (2 + devices) * 2 + (2 + devices) * per_open + devices * per_device))
}

printf '%-8s %8s %10s %10s %10s %10s %10s %12s\n' devices lines "GET ms" "ms/line" "SET ms" "peak KiB" calls "calls/ctl"
declare -A get_ms lines_of
for devices in 1 4 16 64; do
  file=$work/devices-$devices.json
  python3 bench/make_devices.py "$devices" > "$file"
  export GAINWRIGHT_DEVICES=$root/$file
  rm -f "$work/trace"
  GAINWRIGHT_TRACE=$root/$work/trace "$program" GET:ALL > "$work/out-$devices.txt"
  lines=$(wc -l < "$work/out-$devices.txt")
  controls=$(grep -c '\[control:' "$work/out-$devices.txt")
  calls=$(wc -l < "$work/trace")
  expected=$(expected_calls "$devices")
  if [ "$calls" -ne "$expected" ]; then
    echo "service calls for $devices devices: $calls, expected $expected" >&2
    exit 1
  fi
  get=$(mean_ms "$program GET:ALL")
  set=$(mean_ms "$program SET:0:0:0 VOLUME:50")
  peak=$(peak_kb "$program" GET:ALL)
  get_ms[$devices]=$get
  lines_of[$devices]=$lines
  printf '%-8s %8s %10s %10s %10s %10s %10s %12s\n' "$devices" "$lines" "$get" \
    "$(python3 -c "print('%.4f' % ($get/$lines))")" "$set" "$peak" "$calls" \
    "$(python3 -c "print('%.2f' % ($calls/$controls))")"
done
unset GAINWRIGHT_DEVICES

ratio=$(python3 -c "print('%.1f' % (${get_ms[64]}/${get_ms[1]}))")
line_ratio=$(python3 -c "print('%.1f' % (${lines_of[64]}/${lines_of[1]}))")
echo
echo "64 devices against 1: ${line_ratio} times the lines, ${ratio} times the time (target: at most 70)"
echo "largest file listed in ${get_ms[64]} ms (target: under 1000)"

# The demo devices against a program that only writes the same bytes.
cp platform/sim/DemoDevices.json "$work/demo.json"
export GAINWRIGHT_DEVICES=$root/$work/demo.json
"$program" GET:ALL > "$work/demo-out.txt"
demo=$(mean_ms "$program GET:ALL")
floor=$(mean_ms "$root/$out/print_bytes $root/$work/demo-out.txt")
echo "demo GET:ALL ${demo} ms, printing the same bytes ${floor} ms: $(python3 -c "print('%.2f' % ($demo/$floor))") times (target: at most 2)"
unset GAINWRIGHT_DEVICES

# The Windows program under Wine against a minimal console program.
exe=$(realpath -m "${WINDOWS_EXE:-build-win64/Gainwright.exe}")
if [ -f "$exe" ] && command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  x86_64-w64-mingw32-g++ -O2 -static bench/hello.cpp -o "$out/hello.exe"
  x86_64-w64-mingw32-g++ -O2 -static bench/mixer_floor.cpp -o "$out/mixer_floor.exe" -luser32 -lwinmm
  wine_require bench
  wine_environment "$root/$work/wineprefix"
  wine_prefix_ready bench "$root/$work/wine.log"
  wine=$(command -v wine64 || command -v wine)
  "$wine" "$exe" GET:ALL >/dev/null 2>&1 || true
  exe_ms=$(RUNS=20 mean_ms "$wine $exe GET:ALL")
  hello_ms=$(RUNS=20 mean_ms "$wine $root/$out/hello.exe")
  floor_ms=$(RUNS=20 mean_ms "$wine $root/$out/mixer_floor.exe")
  echo "Wine: Gainwright.exe GET:ALL ${exe_ms} ms, minimal exe ${hello_ms} ms: $(python3 -c "print('%.2f' % ($exe_ms/$hello_ms))") times (target: at most 1.2)"
  echo "Wine: against a minimal exe with a window and a mixer device count (${floor_ms} ms): $(python3 -c "print('%.2f' % ($exe_ms/$floor_ms))") times"
else
  echo "Wine: skipped (build $exe and install wine first)"
fi
