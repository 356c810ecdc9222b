#!/usr/bin/env bash
# Checks the Debian package: its control fields (the PulseAudio client
# library among the dependencies), its files, lintian's verdict, and,
# unpacked into a scratch root with dpkg -x, that the program runs there as
# the native build does and that its manual page renders.
#
#   tests/package/deb-test.sh [BUILD [DEB]]
#
# BUILD is the native build the installed program is compared with (default:
# build); DEB defaults to dist/gainwright_<version>_<arch>.deb.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
source "$root/scripts/lib/version.sh"
source "$root/scripts/lib/private-pulse.sh"
source "$root/scripts/lib/checks.sh"
version=$(gainwright_version "$root")
arch=$(dpkg --print-architecture)
deb=$(realpath -m "${2:-$(gainwright_deb "$root")}")
native=$build/gainwright

for needed in "$deb" "$native"; do
    if [[ ! -f $needed ]]; then
        echo "deb-test: $needed is missing" >&2
        exit 1
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is gainwright" test "$(field Package)" = gainwright
check "Version is $version" test "$(field Version)" = "$version"
check "Architecture is $arch" test "$(field Architecture)" = "$arch"
depends=$(field Depends)
check "Depends names libpulse0 ($depends)" grep -Eq '(^|, )libpulse0( \(|,|$)' <<<"$depends"
check "Depends names libasound2 ($depends)" grep -Eq '(^|, )libasound2( \(|,|$)' <<<"$depends"

# Files: the program, the manual page, Debian's changelog and the copyright
# file, nothing else.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$scratch/files"
printf '%s\n' ./usr/bin/gainwright ./usr/share/doc/gainwright/changelog.gz \
    ./usr/share/doc/gainwright/copyright ./usr/share/man/man1/gainwright.1.gz >"$scratch/expected-files"
check "the package holds exactly the program, the manual page, the changelog and the copyright file" \
    cmp -s "$scratch/files" "$scratch/expected-files"

# lintian: no error and no warning (an override would stand in
# packaging/debian with its reason beside it; there is none).
if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1; then
    pass "lintian: no errors, no warnings"
else
    fail "lintian: no errors, no warnings: $(cat "$scratch/lintian.txt")"
fi

dpkg -x "$deb" "$scratch/root"
changelog=$scratch/root/usr/share/doc/gainwright/changelog.gz
check "the changelog's latest entry is this version" \
    test "$(zcat "$changelog" | sed -n '1s/^gainwright (\([^)]*\)).*/\1/p')" = "$version"
installed=$scratch/root/usr/bin/gainwright
check "the program is executable" test -x "$installed"

# Runs one program with a clean environment plus the given variables; leaves
# its standard output, standard error and exit status in $scratch/<tag>.
run() { # run TAG PROGRAM ARGS... (variables in the array env_vars)
    local tag=$1
    shift
    local status=0
    env -i PATH=/usr/bin:/bin "${env_vars[@]}" "$@" >"$scratch/$tag.out" 2>"$scratch/$tag.err" || status=$?
    echo "$status" >"$scratch/$tag.status"
}
differs() { ! cmp -s "$1" "$2"; }
same_run() { # same_run TAG_A TAG_B: equal bytes on both streams and equal status
    cmp -s "$scratch/$1.out" "$scratch/$2.out" && cmp -s "$scratch/$1.err" "$scratch/$2.err" &&
        cmp -s "$scratch/$1.status" "$scratch/$2.status"
}

# The simulated service on a device file: the listing, byte for byte as the
# native build's, and a SET that writes the file as the native build's does.
fixture=$root/tests/fixtures/two-devices.json
for who in installed native; do
    cp "$fixture" "$scratch/devices-$who.json"
done
for who in installed native; do
    program=$installed
    [[ $who == native ]] && program=$native
    env_vars=(GAINWRIGHT_SERVICE=simulated "GAINWRIGHT_DEVICES=$scratch/devices-$who.json")
    run "get-$who" "$program" GET:ALL
    run "set-$who" "$program" SET:1:0:-1 VOLUME:40
done
check "GET:ALL lists the devices of the file" grep -q 'Second Card' "$scratch/get-installed.out"
check "GET:ALL: same bytes and status as the native build" same_run get-installed get-native
check "SET: Done!" grep -q '^Done!' "$scratch/set-installed.out"
check "SET: same bytes and status as the native build" same_run set-installed set-native
check "SET changed the device file" differs "$fixture" "$scratch/devices-installed.json"
check "SET wrote the device file as the native build does" \
    cmp -s "$scratch/devices-installed.json" "$scratch/devices-native.json"

# The pulse backend is built in. PULSE_SERVER names a server that does not
# answer: that is the login's sound server all the same, so the program says
# it did not answer and goes on with no devices (no other service), exit
# status 0.
private_pulse_environment "$scratch/audio"
env_vars=("${PRIVATE_PULSE_ENV[@]}" GAINWRIGHT_SERVICE=pulse)
run pulse-installed "$installed" GET:ALL
run pulse-native "$native" GET:ALL
check "no sound server: the stderr line" grep -q '^gainwright: the sound server did not answer' "$scratch/pulse-installed.err"
check "no sound server: exit status 0" test "$(cat "$scratch/pulse-installed.status")" = 0
check "no sound server: same bytes and status as the native build" same_run pulse-installed pulse-native

env_vars=(GAINWRIGHT_SERVICE=no-such-service)
run unknown "$installed" GET:ALL
check "unknown service: exit status 2" test "$(cat "$scratch/unknown.status")" = 2
check "unknown service: the program has pulse and simulated" \
    grep -q 'this program has: .*pulse.*simulated' "$scratch/unknown.err"

# The manual page: gzipped, renders without a warning, and covers the
# commands, the services and their variables, device 0 and the exit status.
man_page=$scratch/root/usr/share/man/man1/gainwright.1.gz
check "the manual page is gzipped" gzip -t "$man_page"
rendered=$scratch/man.txt
if zcat "$man_page" | groff -man -Tutf8 -ww -P-cbou >"$rendered" 2>"$scratch/man.err" && [[ ! -s $scratch/man.err ]]; then
    pass "the manual page renders without warnings"
else
    fail "the manual page renders without warnings: $(cat "$scratch/man.err")"
fi
for text in 'GET:ALL' 'VOLUME:' 'MUTE:ON' 'SELECT' 'GAINWRIGHT_SERVICE' 'GAINWRIGHT_DEVICES' \
    'GAINWRIGHT_TRACE' 'GAINWRIGHT_FORMAT' 'JSON FOR SCRIPTS' 'ConvertFrom-Json' 'Default Devices' \
    'simulated' 'endpoint' 'winmm' 'EXIT STATUS'; do
    check "the manual page mentions $text" grep -qF -- "$text" "$rendered"
done

if [[ $failures -ne 0 ]]; then
    echo "deb-test: $failures check(s) failed"
    exit 1
fi
echo "deb-test: all checks passed"
