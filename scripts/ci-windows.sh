#!/usr/bin/env bash
# The Windows part of CI: installs the cross compilers, Wine and PulseAudio
# when they are missing, builds Gainwright.exe for 32-bit (build-win32/) and
# 64-bit Windows (build-win64/), packs the zips into dist/ and runs the
# 64-bit program's tests under Wine. Exits non-zero on any failure.
#
#   scripts/ci-windows.sh [build|test]    default: both, in that order
#
# "build" installs, builds and packs; "test" runs the tests of what it built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

part=${1:-all}
case $part in
all | build | test) ;;
*)
    echo "ci-windows: build, test or nothing, not \"$part\"" >&2
    exit 2
    ;;
esac

if [[ $part != test ]]; then
    source scripts/lib/jobs.sh
    bash scripts/install-deps.sh native tests windows pulse

    jobs=$(build_jobs)
    for target in i686:win32 x86_64:win64; do
        arch=${target%%:*}
        build=build-${target#*:}
        cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake" \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
        cmake --build "$build" -j "$jobs"
    done

    x86_64-w64-mingw32-objdump -p build-win64/Gainwright.exe | grep 'DLL Name'

    bash scripts/package-windows.sh build-win32 build-win64
fi

if [[ $part != build ]]; then
    ctest --test-dir build-win64 --output-on-failure
fi
