#!/usr/bin/env bash
# Packs the Windows builds into dist/gainwright-<version>-win32.zip and
# dist/gainwright-<version>-win64.zip, each holding Gainwright.exe (without
# debugging symbols) and README.txt for Windows users.
#
#   scripts/package-windows.sh [BUILD_WIN32 [BUILD_WIN64]]
#
# The build directories default to build-win32 and build-win64 of the source
# tree; the version is the one in the top-level CMakeLists.txt.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build32=$(realpath -m "${1:-$root/build-win32}")
build64=$(realpath -m "${2:-$root/build-win64}")

source "$root/scripts/lib/version.sh"
version=$(gainwright_version "$root")

dist=$root/dist
mkdir -p "$dist"

pack() {
    local flavour=$1 build=$2 strip=$3
    local exe=$build/Gainwright.exe
    if [[ ! -f $exe ]]; then
        echo "package-windows: $exe is missing; build it first" >&2
        exit 1
    fi
    local stage
    stage=$(mktemp -d)
    "$strip" --strip-debug -o "$stage/Gainwright.exe" "$exe"
    # README.txt is kept with LF endings in the repository; Windows users get
    # CR LF.
    sed 's/\r*$/\r/' "$root/packaging/README.txt" >"$stage/README.txt"
    local zip=$dist/gainwright-$version-$flavour.zip
    rm -f "$zip"
    (cd "$stage" && cmake -E tar cf "$zip" --format=zip --mtime="2000-01-01 00:00:00 UTC" \
        Gainwright.exe README.txt)
    rm -rf "$stage"
    echo "package-windows: $zip"
}

pack win32 "$build32" i686-w64-mingw32-strip
pack win64 "$build64" x86_64-w64-mingw32-strip
