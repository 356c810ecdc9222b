#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz/ and
# runs each for a bounded time on a copy of its seed corpus. Exits non-zero
# on any crash, leak, sanitizer report, hang or broken invariant; the input
# that caused it is kept in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [target...]     default: every target
#
# Environment: FUZZ_SECONDS (default 60) per target, FUZZ_BUILD_JOBS (default
# scripts/lib/jobs.sh's count) for the build. Installs nothing: clang and its
# runtime come from scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_BUILD_JOBS:-$(build_jobs)}
all_targets=(fuzz_arguments fuzz_device_file fuzz_program)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=("${all_targets[@]}")
fi

for tool in clang++ cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGAINWRIGHT_FUZZ=ON -DGAINWRIGHT_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$target
  if [ ! -d "$seeds" ]; then
    echo "fuzz.sh: no seed corpus $seeds" >&2
    exit 1
  fi
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/gainwright-corpus-$target-XXXXXX")
  cp -R "$seeds"/. "$corpus"/
  artifacts=build-fuzz/artifacts/$target
  mkdir -p "$artifacts" build-fuzz/logs
  log=build-fuzz/logs/$target.log
  options=()
  case $target in
    fuzz_arguments) options+=(-dict=tests/fuzz/arguments.dict) ;;
    fuzz_device_file | fuzz_program) options+=(-dict=tests/fuzz/device_file.dict) ;;
  esac

  printf '\n==== %s: %s s\n' "$target" "$seconds"
  status=0
  # The outer limit catches a run that hangs outside any one input.
  timeout -k 10 $((seconds + 120)) "build-fuzz/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  rm -rf "$corpus"

  # A report that did not end the run still fails it.
  if [ "$status" -ne 0 ] ||
    grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|invariant broken' "$log"; then
    echo "FAILED: $target (status $status); log $log, artifacts $artifacts/"
    tail -n 60 "$log"
    failed+=("$target")
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: all targets ran clean"
