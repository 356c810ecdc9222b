#!/usr/bin/env bash
# The README's first command on a machine where nothing is installed yet.
#
# Builds a minimal Debian root (mmdebstrap --variant=minbase) of this
# machine's release, from the archive this machine's apt uses, and copies a
# clean clone of this checkout into it. Runs scripts/demo.sh there inside
# chroot, as root with a clean environment, and checks that it prints the
# demo listing byte for byte as this machine's build does, having installed
# exactly the build's packages. Then installs the Debian package with
# apt-get into a second copy of the same minimal root, so that apt-get has
# its dependencies to fetch, and checks that the installed program lists the
# demo devices and, with no sound server, says so in the line the README
# shows.
#
#   tests/fresh-root/fresh-root-test.sh [--root-cache TARBALL] [BUILD [DEB]]
#
# BUILD is the native build whose listing the demo must print (default:
# build); DEB defaults to dist/gainwright_<version>_<arch>.deb (made by
# scripts/package-deb.sh). The clone is of the commit checked out: commit
# what is to be tried. The minimal root is built anew at each run; with
# --root-cache it is kept as TARBALL and taken from there when it exists, to
# save some three minutes on runs by hand (the archive moves on: a root from
# an old cache is no longer a fresh machine). Needs root (chroot, mount) and
# the network to the archive (run by another user, it re-runs itself under
# sudo, and gives what it wrote back to that user). Its work and logs are in
# BUILD/fresh-root. Every command in a root, and mmdebstrap, runs in a PID
# namespace of its own, bounded in time, and stops with the script however
# that ends (scripts/lib/bounded.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root_cache=
if [[ ${1:-} == --root-cache ]]; then
    root_cache=$(realpath -m "${2:?--root-cache needs a file}")
    shift 2
fi
build=$(realpath -m "${1:-$root/build}")
source "$root/scripts/lib/version.sh"
source "$root/scripts/lib/apt-sources.sh"
source "$root/scripts/lib/checks.sh"
source "$root/scripts/lib/bounded.sh"
source "$root/tests/fresh-root/root-checks.sh"
deb=$(realpath -m "${2:-$(gainwright_deb "$root")}")
native=$build/gainwright
work=$build/fresh-root

if [[ $(id -u) != 0 ]]; then
    # Building a root and entering it (mount, chroot) needs root: asked of
    # sudo as scripts/install-deps.sh does. What the run leaves (the work
    # directory, the cache) is then given back to this user at its end.
    if command -v sudo >/dev/null; then
        mkdir -p "$work"
        exec sudo -- env FRESH_ROOT_TEST_OWNER="$(id -u):$(id -g)" bash "${BASH_SOURCE[0]}" \
            ${root_cache:+--root-cache "$root_cache"} "$build" "$deb"
    fi
    echo "fresh-root-test: needs root (mount, chroot): run it as root, or install sudo" >&2
    exit 1
fi
owner=${FRESH_ROOT_TEST_OWNER:-}
if [[ -z ${FRESH_ROOT_TEST_NAMESPACE:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
    # The mounts live in a mount namespace of the script's own: no other
    # process sees them, and they go with the script however it ends. Where
    # the namespace's mounts cannot be made private (inside a chroot, whose
    # / is no mount point) they would reach the machine's: there the EXIT
    # trap alone undoes them.
    export FRESH_ROOT_TEST_NAMESPACE=1
    exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" \
        ${root_cache:+--root-cache "$root_cache"} "$build" "$deb"
fi
unset FRESH_ROOT_TEST_NAMESPACE

for needed in "$deb" "$native"; do
    if [[ ! -f $needed ]]; then
        echo "fresh-root-test: $needed is missing" >&2
        exit 1
    fi
done
bash "$root/scripts/install-deps.sh" freshroot git

timings=()
timed() { # timed WHAT SECONDS_AT_START: notes how long WHAT took
    timings+=("$1: $((SECONDS - $2)) s")
    echo "time: ${timings[-1]}"
}

# The roots made, for the clean-up.
roots=()

# A fresh copy of the minimal root at DIR, with what a running machine has
# mounted: proc, sys (read-only: nothing in the root has to change the
# kernel's settings), its own ptys, and tmpfs on /dev/shm and /tmp. /dev
# holds the device nodes mmdebstrap made (null, zero, random, tty...).
make_root() { # DIR
    local dir=$1
    mkdir "$dir"
    roots+=("$dir")
    tar -xpf "$tarball" -C "$dir" --numeric-owner
    mount -t proc proc "$dir/proc"
    mount -t sysfs -o ro sysfs "$dir/sys"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dir/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/tmp"
}

# The mount points at DIR and below it, the deepest first.
mounts_in() { # DIR
    findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1' | sort -r
}

# Unmounts all in the root and removes it; leaves it in place, and says so,
# when something stays mounted. (No process is left in it: each command ran
# in a PID namespace of its own, which ends with it.)
remove_root() { # DIR
    local dir=$1 target
    while read -r target; do
        umount "$target" 2>/dev/null || umount -l "$target" || true
    done < <(mounts_in "$dir")
    if [[ -n $(mounts_in "$dir") ]]; then
        echo "fresh-root-test: still mounted, $dir is left in place: $(mounts_in "$dir" | tr '\n' ' ')" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# The roots, whichever way the script ends, and the tarball unless it is
# the cache.
cleanup() {
    local dir
    for dir in ${roots[@]+"${roots[@]}"}; do
        if [[ -d $dir ]]; then remove_root "$dir" || true; fi
    done
    if [[ -n ${tarball:-} ]]; then rm -f "$tarball.part"; fi
    if [[ -z $root_cache ]]; then rm -f "$work/minbase.tar"; fi
    if [[ -n $owner ]]; then
        chown -R "$owner" "$work" 2>/dev/null || true
        if [[ -n $root_cache && -f $root_cache ]]; then chown "$owner" "$root_cache" || true; fi
    fi
}
# The script's own exit status, whatever the clean-up's last command gives.
trap 'status=$?; cleanup; exit "$status"' EXIT

# Runs the shell COMMAND in the root DIR as root with a clean environment,
# bounded by SECONDS; leaves its standard output, standard error and exit
# status in $work/TAG.{out,err,status}. It runs in a PID namespace of its
# own (unshare --kill-child): whatever it starts (apt's helpers, a build's
# servers) ends with it, however it ends.
in_root() { # DIR SECONDS TAG COMMAND
    local dir=$1 seconds=$2 tag=$3 command=$4 status=0
    bounded "$seconds" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM=dumb unshare --pid --fork --kill-child chroot "$dir" /bin/sh -c "$command" \
        >"$work/$tag.out" 2>"$work/$tag.err" || status=$?
    echo "$status" >"$work/$tag.status"
    [[ $status != 124 ]] || echo "fresh-root-test: $tag: timed out after $seconds s" >>"$work/$tag.err"
}

if [[ -n $(mounts_in "$work") ]]; then
    echo "fresh-root-test: something is mounted in $work; not touching it" >&2
    exit 1
fi
rm -rf --one-file-system "$work"
mkdir -p "$work/host-home"

# What the demo has to print: this machine's build on the demo devices.
env -i PATH=/usr/bin:/bin HOME="$work/host-home" GAINWRIGHT_SERVICE=simulated "$native" GET:ALL \
    >"$work/expected-listing.out"

# The minimal root, as a tarball that each root is unpacked from.
# Each step's bound is there against a hang, not as a time to keep: on a
# busy two-processor machine the root takes about 3 minutes and the demo 5,
# and twice as long when the machine is loaded further.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mapfile -t archive < <(apt_archive_lines "$codename")
if [[ ${#archive[@]} -eq 0 ]]; then
    echo "fresh-root-test: this machine's apt sources name no archive for $codename" >&2
    exit 1
fi
tarball=${root_cache:-$work/minbase.tar}
if [[ -n $root_cache && -f $root_cache ]]; then
    echo "fresh-root-test: the minimal root from $root_cache (built $(date -r "$root_cache" '+%F %H:%M'))"
else
    echo "fresh-root-test: building a minimal $codename root from:"
    printf '  %s\n' "${archive[@]}"
    started=$SECONDS
    mkdir -p "$(dirname "$tarball")"
    # In a PID namespace of its own: apt's helpers and whatever a package's
    # scripts start end with it, when it is stopped too.
    if ! bounded 600 unshare --pid --fork --kill-child \
        mmdebstrap --mode=root --format=tar --variant=minbase "$codename" "$tarball.part" \
        "${archive[@]}" >"$work/mmdebstrap.log" 2>&1; then
        tail -n 20 "$work/mmdebstrap.log" >&2
        echo "fresh-root-test: mmdebstrap failed, see $work/mmdebstrap.log" >&2
        exit 1
    fi
    mv "$tarball.part" "$tarball"
    timed "the minimal root (mmdebstrap)" "$started"
fi

# The demo, as the README has a newcomer run it: in a clean clone, once to
# install and build, once more to find everything in place.
demo_root=$work/demo-root
make_root "$demo_root"
git clone --quiet --no-hardlinks "$root" "$demo_root/root/gainwright"
# What the fresh root has installed by hand before the demo: the demo must
# add exactly the build's group (scripts/install-deps.sh native) to it.
manual_before_ok=0
packages_in "$demo_root" manual-before manual || manual_before_ok=$?
started=$SECONDS
in_root "$demo_root" 900 demo 'cd /root/gainwright && scripts/demo.sh'
timed "scripts/demo.sh, installing and building" "$started"
check "demo.sh on a fresh root: exit status 0" succeeded demo
check "demo.sh on a fresh root: the demo listing, byte for byte as this machine's build" \
    cmp -s "$work/demo.out" "$work/expected-listing.out"
started=$SECONDS
in_root "$demo_root" 120 demo-again 'cd /root/gainwright && scripts/demo.sh'
timed "scripts/demo.sh again" "$started"
check "demo.sh again: exit status 0" succeeded demo-again
check "demo.sh again: the same listing" cmp -s "$work/demo-again.out" "$work/expected-listing.out"
build_packages=$(bash "$root/scripts/install-deps.sh" --list | sed -n 's/^native: //p' | tr ' ' '\n' |
    sort -u | paste -sd ' ')
if ((manual_before_ok == 0)) && packages_in "$demo_root" manual-after manual; then
    by_demo=$(comm -23 "$work/manual-after.list" "$work/manual-before.list" | paste -sd ' ')
    check "demo.sh installed exactly the build's packages, $build_packages (installed: ${by_demo:-none})" \
        test "$by_demo" = "$build_packages"
else
    fail "demo.sh installed exactly the build's packages: the query in the root failed"
fi
remove_root "$demo_root"

# The Debian package in a root that lacks its dependencies.
package_root=$work/package-root
make_root "$package_root"
cp "$deb" "$package_root/root/"
if packages_in "$package_root" before installed; then
    libraries=$(among before libpulse0 libasound2)
    check "before: the fresh root lacks libpulse0 and libasound2 (installed: ${libraries:-none})" \
        test -z "$libraries"
else
    fail "before: the fresh root lacks libpulse0 and libasound2: the query in the root failed"
fi
started=$SECONDS
in_root "$package_root" 300 install \
    "cd /root && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ./$(basename "$deb")"
timed "apt-get install of the package" "$started"
check "apt-get install ./$(basename "$deb"): exit status 0" succeeded install
if packages_in "$package_root" after installed; then
    installed=$(among after gainwright libpulse0 libasound2)
    check "after: gainwright, libasound2 and libpulse0 are installed (installed: ${installed:-none})" \
        test "$installed" = "gainwright libasound2 libpulse0"
else
    fail "after: gainwright, libasound2 and libpulse0 are installed: the query in the root failed"
fi
in_root "$package_root" 30 installed-demo 'GAINWRIGHT_SERVICE=simulated gainwright GET:ALL'
check "installed: GAINWRIGHT_SERVICE=simulated gainwright GET:ALL exits 0" succeeded installed-demo
check "installed: the demo listing, byte for byte as this machine's build" \
    cmp -s "$work/installed-demo.out" "$work/expected-listing.out"
in_root "$package_root" 30 no-server 'gainwright GET:ALL'
check "no sound server: exit status 0" succeeded no-server
printf 'gainwright: no sound server answered (Connection refused); using the alsa mixer service instead\n' \
    >"$work/no-server.expected-err"
check "no sound server: standard error is the README's line ($(head -c 200 "$work/no-server.err"))" \
    cmp -s "$work/no-server.err" "$work/no-server.expected-err"
check "no sound server, no sound card: the listing's header and no device" \
    lists_no_device "$work/no-server.out"
remove_root "$package_root"

echo "Timings:"
printf '  %s\n' "${timings[@]}"
if [[ $failures -gt 0 ]]; then
    echo "fresh-root-test: $failures check(s) failed; logs in $work"
    exit 1
fi
echo "fresh-root-test: all checks passed"
