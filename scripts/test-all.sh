#!/usr/bin/env bash
# Installs what is missing, builds everything (native, sanitized, Windows) and
# runs every test. The stages run in order, each script through bash so that
# a lost execute bit cannot skip it; warnings are errors in every build. The
# first stage that fails ends the run, non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
jobs=$(build_jobs)

step() { printf '\n==== %s\n' "$*"; }

step "Installing missing packages"
bash scripts/install-deps.sh

step "Formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

step "Native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAINWRIGHT_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j"$jobs"
# Without the wine-e2e group: it needs the Windows exe, built below.
ctest --test-dir build --output-on-failure -j"$jobs" -LE wine-e2e

step "Kernel sound drivers under QEMU"
bash tests/kernel/kernel-test.sh build

step "Debian package"
bash scripts/package-deb.sh build
bash tests/package/deb-test.sh build

step "The demo and the Debian package on a fresh minimal Debian root"
# A root built anew from the archive, as a newcomer's machine: the demo's
# install and build, then the package above installed with apt-get.
bash tests/fresh-root/fresh-root-test.sh build

step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGAINWRIGHT_SANITIZE=ON -DGAINWRIGHT_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE wine-e2e

step "Windows builds, packages and tests under Wine"
bash scripts/ci-windows.sh

step "End-to-end tests against the 64-bit exe under Wine"
ctest --test-dir build --output-on-failure -j"$jobs" -L wine-e2e

step "Fuzzing"
bash scripts/fuzz.sh

step "All builds and tests passed"
