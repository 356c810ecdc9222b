#!/usr/bin/env bash
# Installs what is missing, builds everything (native, sanitized, Windows) and
# runs every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

step "Installing missing packages"
scripts/install-deps.sh

step "Formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

step "Native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAINWRIGHT_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGAINWRIGHT_SANITIZE=ON -DGAINWRIGHT_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

if [ -x scripts/ci-windows.sh ]; then
  step "Windows builds, packages and tests under Wine"
  scripts/ci-windows.sh
fi

if [ -x scripts/fuzz.sh ]; then
  step "Fuzzing"
  scripts/fuzz.sh
fi

step "All builds and tests passed"
