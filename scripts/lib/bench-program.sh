# shellcheck shell=bash
# Sourced by the benchmarks that time one gainwright against other tools:
# their common command line and the program under test.
#
#   bench_program NAME [--program PATH]
#       sets $program: PATH, or build-bench/gainwright built here as a
#       Release program first; NAME is the script's, for its messages.
#       Run from the source tree's root.
#   bench_work_dir [CLEANUP]
#       sets $work to a new temporary folder, removed when the script ends,
#       whichever way, after the command CLEANUP (such as
#       private_pulse_stop) has run: SIGINT and SIGTERM end the script with
#       130 and 143, so that the EXIT trap runs for them too.

source "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

bench_program() {
  local name=$1
  shift
  program=
  while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: bench/$name.sh [--program PATH]" >&2; exit 2 ;;
    esac
  done
  if [ -z "$program" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGAINWRIGHT_TESTS=OFF >/dev/null
    cmake --build build-bench -j"$(build_jobs)" --target gainwright >/dev/null
    program=$(pwd)/build-bench/gainwright
  fi
  if [ ! -x "$program" ]; then
    echo "bench/$name: no program at $program" >&2
    exit 1
  fi
}

bench_work_dir() {
  work=$(mktemp -d)
  bench_cleanup=${1:-}
  trap bench_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_end() {
  if [ -n "$bench_cleanup" ]; then
    "$bench_cleanup"
  fi
  rm -rf "$work"
}
