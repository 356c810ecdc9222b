#!/usr/bin/env bash
# Builds the native program when needed and lists the bundled demo devices.
#
# Installs only what the program's build needs (scripts/install-deps.sh
# native): its build, build-demo/, has no tests, so that configuring it needs
# none of the test tools, and it is apart from build/, which scripts/test-all.sh
# configures with the tests. Standard output is the listing alone; the
# installation's and the build's messages go to standard error, the build's
# only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
build="build-demo"

# Runs a command with its output in LOG; shows LOG and stops when it fails.
quietly() { # LOG COMMAND...
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo: failed: $*" >&2
    exit 1
  fi
}

bash scripts/install-deps.sh native >&2
mkdir -p "$build"
# Configured at every run (a second or two), so that a configuration that
# failed half-way is never built from.
quietly "$build/configure.log" cmake -S . -B "$build" -DGAINWRIGHT_TESTS=OFF
# Builds nothing when the program is up to date.
quietly "$build/build.log" cmake --build "$build" -j"$(build_jobs)" --target gainwright
# The demo devices are the simulated service's; the default on Linux is the
# sound server.
GAINWRIGHT_SERVICE=simulated exec "$build/gainwright" GET:ALL
