#!/usr/bin/env bash
# Builds the Debian package dist/gainwright_<version>_<arch>.deb with CPack
# from a configured native build directory: the program as
# /usr/bin/gainwright (stripped) and its manual page gainwright.1.gz, with the
# C library and the client libraries its backends load (libpulse0,
# libasound2) as its dependencies.
#
#   scripts/package-deb.sh [BUILD]
#
# BUILD defaults to the build directory of the source tree; CPack builds what
# is missing there first. Prints the path of the package.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")

if [[ ! -f $build/CPackConfig.cmake ]]; then
    echo "package-deb: $build is not a configured native build (no CPackConfig.cmake)" >&2
    exit 1
fi
source "$root/scripts/lib/version.sh"
deb=$(gainwright_deb "$root")

rm -f "$deb"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    echo "package-deb: cpack failed" >&2
    exit 1
}
if [[ ! -f $deb ]]; then
    cat "$build/cpack.log" >&2
    echo "package-deb: cpack did not write $deb" >&2
    exit 1
fi
echo "$deb"
