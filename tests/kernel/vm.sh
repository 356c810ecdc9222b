# shellcheck shell=bash
# Sourced by the scripts that run something in a virtual machine on the
# kernel's own sound drivers: Debian's kernel under QEMU, the host's root file
# system as the guest's (read-only, over virtio-9p), QEMU's emulated sound
# hardware driven by the kernel's drivers.
#
#   kernel_vm_prepare CACHE
#       fetches the kernel package that linux-image-amd64 depends on
#       (apt-get download; the package lists updated first, where this user
#       may, when that kernel is not in CACHE yet) into CACHE, and makes
#       there from it (unpacked with dpkg-deb -x for the while, never
#       installed), once per kernel version, the uncompressed ELF vmlinux (it
#       boots through PVH: the compressed kernel costs seconds to unpack
#       under emulation) and the initramfs (busybox, the modules the guest
#       needs, tests/kernel/init). Sets KERNEL_VM_DIR to that version's
#       directory. When the archive is out of reach the newest kernel in
#       CACHE serves; when there is none, apt's messages are shown.
#   kernel_vm_run RESULTS TIMEOUT SCRIPT [ARGUMENT...]
#       boots that kernel with the sound cards below; the guest runs
#       `bash SCRIPT ARGUMENT...` as root on the host's files, RESULTS (a
#       directory on the host) writable at the same path, then powers off.
#       The guest's own tmpfs on /tmp, /run, /var/tmp and /root hide none
#       of RESULTS, the checkout, SCRIPT and the files and directories the
#       absolute ARGUMENTs name (below those tmpfs' own directories). The
#       console goes to RESULTS/console.log; the script's exit status to
#       RESULTS/status; the ids of the cards that did not come up within
#       30 s to RESULTS/missing-cards. Returns that status, or 124 when the
#       run did not end within TIMEOUT seconds (QEMU is then killed), or 125
#       when the guest ended without one. QEMU ends with the calling script,
#       however that ends (scripts/lib/bounded.sh).
#
# The cards, in the order their drivers come up: intel-hda with
# hda-duplex, ich9-intel-hda with hda-output, AC97, usb-audio on qemu-xhci,
# and the kernel's snd-dummy and snd-aloop. Their numbers are not fixed (the
# USB card comes up when its bus is enumerated): find a card by its name in
# /proc/asound/cards.
#
# The guest's second serial port, /dev/ttyS1, is QEMU's monitor (readline
# mode): a line written there is a monitor command. The USB card is the
# device usbaudio on the bus xhci.0, so a guest test can unplug and plug it:
#   device_del usbaudio
#   device_add usb-audio,audiodev=snd0,id=usbaudio,bus=xhci.0
#
# Needs qemu-system-x86_64, busybox (static), cpio, xz, depmod and modprobe
# (scripts/install-deps.sh kernel), apt-get and setpriv. Uses KVM where
# /dev/kvm is usable and a guest boots on it (kernel_vm_accel), emulation
# otherwise; KERNEL_VM_ACCEL=kvm or tcg chooses.

KERNEL_VM_DIR=
KERNEL_VM_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The cards the guest waits for, by their ids in /proc/asound/cards, before
# it runs the script.
KERNEL_VM_CARDS=(Intel Intel_1 I82801AAICH Audio Dummy Loopback)
source "$KERNEL_VM_SOURCE/../../scripts/lib/bounded.sh"

# The modules the guest loads, each after what it depends on: the root file
# system's transport, the USB bus, the sound drivers (the HDA codec parser
# before the controller, which binds its codecs as it probes).
KERNEL_VM_MODULES=(virtio_pci 9pnet_virtio 9p xhci-pci snd-hda-codec-generic snd-hda-intel
    snd-intel8x0 snd-usb-audio snd-dummy snd-aloop)

# The ELF kernel inside a bzImage: its XZ payload, found by its magic.
kernel_vm_extract_vmlinux() { # BZIMAGE OUT
    local offset
    # (Every reader below takes its input whole: under pipefail a writer cut
    # short by SIGPIPE would fail the pipeline.)
    offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$1" | awk -F: 'NR == 1 { print $1 }')
    [[ -n $offset ]] || { echo "kernel-vm: no XZ payload in $1" >&2; return 1; }
    # xz stops at the end of the payload's stream, before the end of tail's.
    { tail -c +$((offset + 1)) "$1" || true; } | xz -dc --single-stream >"$2.part" || return 1
    [[ $(head -c 4 "$2.part" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] ||
        { echo "kernel-vm: the payload of $1 is no ELF file" >&2; return 1; }
    mv "$2.part" "$2"
}

# The modules' files (relative to ROOT/lib/modules/RELEASE) in the order
# they load: each after what it depends on, each once, as modprobe loads
# them.
kernel_vm_module_order() { # ROOT RELEASE MODULE...
    local root=$1 release=$2 module
    shift 2
    for module in "$@"; do
        modprobe -d "$root" -S "$release" --show-depends "$module" || return 1
    done | awk -v dir="$root/lib/modules/$release/" \
        '$1 == "insmod" && !seen[$2]++ { print substr($2, length(dir) + 1) }'
}

kernel_vm_build_initramfs() { # VERSION_DIR RELEASE
    local dir=$1 release=$2 tree
    tree=$(mktemp -d "$dir/initramfs.XXXXXX")
    mkdir -p "$tree"/{bin,dev,proc,sys,newroot,modules}
    cp "$(command -v busybox)" "$tree/bin/busybox"
    cp "$KERNEL_VM_SOURCE/init" "$tree/init"
    chmod 755 "$tree/init" "$tree/bin/busybox"
    local modules="$dir/root/lib/modules/$release" order module
    order=$(kernel_vm_module_order "$dir/root" "$release" "${KERNEL_VM_MODULES[@]}") || return 1
    : >"$tree/modules/order"
    for module in $order; do
        # A compressed module is unpacked here: the guest's insmod then
        # needs no decompression support.
        local name=${module##*/}
        case $name in
        *.ko.xz) xz -dc "$modules/$module" >"$tree/modules/${name%.xz}" ;;
        *.ko.zst) zstd -dcq "$modules/$module" >"$tree/modules/${name%.zst}" ;;
        *) cp "$modules/$module" "$tree/modules/$name" ;;
        esac
        echo "${name%.ko*}.ko" >>"$tree/modules/order"
    done
    # Uncompressed: unpacking costs the emulated processor more than reading.
    (cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$dir/initramfs.cpio.part" ||
        { rm -rf "$tree"; return 1; }
    rm -rf "$tree"
    mv "$dir/initramfs.cpio.part" "$dir/initramfs.cpio"
}

# The kernel's package unpacked (its modules' dependencies made by depmod)
# into VERSION_DIR/root, for as long as the vmlinux and the initramfs are
# made from it: it takes some 400 MB.
kernel_vm_unpack() { # VERSION_DIR
    local dir=$1
    rm -rf "$dir/root"
    dpkg-deb -x "$dir"/*.deb "$dir/root" || return 1
    KERNEL_VM_RELEASE=$(find "$dir/root/lib/modules" -mindepth 1 -maxdepth 1 -printf '%f\n' |
        awk 'NR == 1')
    depmod -b "$dir/root" "$KERNEL_VM_RELEASE"
}

# The kernel package linux-image-amd64 depends on, by the package lists.
kernel_vm_package() {
    apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
        sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p' | awk 'NR == 1'
}

# The newest kernel fetched before into CACHE; nothing when there is none.
kernel_vm_cached() { # CACHE
    find "$1" -mindepth 2 -maxdepth 2 -name 'linux-image-*.deb' -printf '%h\n' |
        sed 's|.*/||' | sort -V | tail -1
}

kernel_vm_prepare() { # CACHE
    local cache package version_dir messages
    cache=$(realpath -m "${1:?kernel_vm_prepare needs a cache directory}")
    mkdir -p "$cache"
    messages=$cache/apt.log
    : >"$messages"
    package=$(kernel_vm_package)
    if [[ -z $package ]] || ! compgen -G "$cache/$package/*.deb" >/dev/null; then
        # Not fetched yet: the lists may be old, or missing (a fresh
        # container has none), and then name a package the archive no
        # longer has. Updated where this user may (root, or sudo without a
        # password).
        local sudo=
        if [[ $(id -u) != 0 ]] && sudo -n true 2>/dev/null; then sudo="sudo -n"; fi
        if [[ $(id -u) == 0 || -n $sudo ]]; then
            echo "kernel-vm: updating the package lists" >&2
            $sudo apt-get update -q >>"$messages" 2>&1 || true
            package=$(kernel_vm_package)
        fi
    fi
    if [[ -n $package ]] && ! compgen -G "$cache/$package/*.deb" >/dev/null; then
        echo "kernel-vm: fetching $package" >&2
        rm -rf "${cache:?}/$package" && mkdir -p "$cache/$package"
        if ! (cd "$cache/$package" && apt-get download -q "$package") >>"$messages" 2>&1; then
            rm -rf "${cache:?}/$package"
            package=
        fi
    fi
    if [[ -z $package ]] || ! compgen -G "$cache/$package/*.deb" >/dev/null; then
        # Out of the archive's reach: the newest kernel fetched before serves.
        package=$(kernel_vm_cached "$cache")
        if [[ -z $package ]]; then
            echo "kernel-vm: no kernel package, and none fetched before; apt said:" >&2
            sed 's/^/  | /' "$messages" >&2
            return 1
        fi
        echo "kernel-vm: no kernel from the archive; the one fetched before serves: $package" >&2
    fi
    version_dir=$cache/$package
    # Made again when the init script, busybox or the module list changed.
    local stamp
    stamp=$( (cat "$KERNEL_VM_SOURCE/init" "$(command -v busybox)"; echo "${KERNEL_VM_MODULES[*]}") |
        md5sum | cut -d' ' -f1)
    if [[ ! -f $version_dir/vmlinux || ! -f $version_dir/initramfs.cpio ||
        $(cat "$version_dir/initramfs.stamp" 2>/dev/null) != "$stamp" ]]; then
        kernel_vm_unpack "$version_dir" &&
            kernel_vm_extract_vmlinux "$version_dir/root/boot/vmlinuz-$KERNEL_VM_RELEASE" \
                "$version_dir/vmlinux" &&
            kernel_vm_build_initramfs "$version_dir" "$KERNEL_VM_RELEASE" &&
            echo "$stamp" >"$version_dir/initramfs.stamp"
        local status=$?
        rm -rf "$version_dir/root"
        ((status == 0)) || return 1
    fi
    KERNEL_VM_DIR=$version_dir
}

# The accelerator for the guests: KVM when a guest boots to its end on it
# within 30 s, else QEMU's emulation. A nested KVM can be there and still
# fail: one was seen to take 30 s to set up its memory and then stop the
# guest for good with "KVM internal error ... emulation failure", which
# would hold the stage until its bound. The probe boots the guest without
# the host's root, whose init then powers off at once. Found once a run,
# into KERNEL_VM_ACCEL_FOUND.
KERNEL_VM_ACCEL_FOUND=
kernel_vm_accel() {
    if [[ -n ${KERNEL_VM_ACCEL:-} ]]; then
        KERNEL_VM_ACCEL_FOUND=$KERNEL_VM_ACCEL
    elif [[ -z $KERNEL_VM_ACCEL_FOUND ]]; then
        KERNEL_VM_ACCEL_FOUND=tcg
        if [[ -r /dev/kvm && -w /dev/kvm ]] &&
            timeout -k 5 30 qemu-system-x86_64 -accel kvm -cpu max -m 1G -smp 2 -no-reboot \
                -nographic -nodefaults -serial stdio -nic none \
                -kernel "$KERNEL_VM_DIR/vmlinux" -initrd "$KERNEL_VM_DIR/initramfs.cpio" \
                -append "console=ttyS0 quiet loglevel=4 panic=-1" </dev/null >/dev/null 2>&1; then
            KERNEL_VM_ACCEL_FOUND=kvm
        fi
        [[ $KERNEL_VM_ACCEL_FOUND == kvm ]] || [[ ! -e /dev/kvm ]] ||
            echo "kernel-vm: KVM did not boot a guest within 30 s; emulating instead" >&2
    fi
}

kernel_vm_run() { # RESULTS TIMEOUT SCRIPT [ARGUMENT...]
    local results timeout=$2 script=$3
    results=$(realpath -m "$1")
    shift 3
    [[ -n $KERNEL_VM_DIR ]] || { echo "kernel-vm: kernel_vm_prepare first" >&2; return 1; }
    mkdir -p "$results"
    rm -f "$results/status" "$results/console.log" "$results/missing-cards"
    # The guest's job: the script and its arguments, quoted for its shell.
    printf 'exec bash %q' "$(realpath "$script")" >"$results/job"
    local argument
    for argument in "$@"; do printf ' %q' "$argument" >>"$results/job"; done
    echo >>"$results/job"
    # For the guest's init: the results' path, then the host's files and
    # directories the job needs (the checkout, the script, those its
    # arguments name), which it shows again where its tmpfs (/tmp, /root...)
    # would hide them.
    {
        echo "$results"
        realpath "$KERNEL_VM_SOURCE/../.."
        realpath "$script"
        for argument in "$@"; do
            if [[ $argument == /* && -e $argument ]]; then realpath "$argument"; fi
        done
    } >"$results/paths"
    kernel_vm_accel
    local accel=$KERNEL_VM_ACCEL_FOUND
    local status=0 cards monitor
    cards=$(IFS=,; echo "${KERNEL_VM_CARDS[*]}")
    # The monitor listens on a socket of its own, and the guest's second
    # serial port is that socket's client: QEMU connects to itself.
    monitor=$(mktemp -d /tmp/gw-monitor.XXXXXX)
    # In the background, stopped with the script however that ends
    # (scripts/lib/bounded.sh).
    bounded "$timeout" qemu-system-x86_64 \
        -accel "$accel" -cpu max -m 1G -smp 2 -no-reboot -nographic -nodefaults -serial stdio \
        -kernel "$KERNEL_VM_DIR/vmlinux" -initrd "$KERNEL_VM_DIR/initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=4 panic=-1 gw.cards=$cards" \
        -nic none -audiodev none,id=snd0 \
        -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev "local,id=results,path=$results,security_model=none,multidevs=remap" \
        -device virtio-9p-pci,fsdev=results,mount_tag=results \
        -device intel-hda -device hda-duplex,audiodev=snd0 \
        -device ich9-intel-hda -device hda-output,audiodev=snd0 \
        -device AC97,audiodev=snd0 \
        -device qemu-xhci,id=xhci -device usb-audio,audiodev=snd0,id=usbaudio,bus=xhci.0 \
        -chardev "socket,id=monitor,path=$monitor/socket,server=on,wait=off" \
        -mon chardev=monitor,mode=readline \
        -chardev "socket,id=guestmonitor,path=$monitor/socket" -device isa-serial,chardev=guestmonitor \
        >"$results/console.log" 2>&1 || status=$?
    rm -rf "$monitor"
    if ((status == 124 || status == 137)); then
        echo "kernel-vm: the guest did not power off within ${timeout} s (see $results/console.log)" >&2
        return 124
    fi
    if [[ ! -f $results/status ]]; then
        echo "kernel-vm: the guest ended without running its job (see $results/console.log)" >&2
        return 125
    fi
    return "$(cat "$results/status")"
}
