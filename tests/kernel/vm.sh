# shellcheck shell=bash
# Sourced by the scripts that run something in a virtual machine on the
# kernel's own sound drivers: Debian's kernel under QEMU, the host's root file
# system as the guest's (read-only, over virtio-9p), QEMU's emulated sound
# hardware driven by the kernel's drivers.
#
#   kernel_vm_prepare CACHE
#       fetches the kernel package that linux-image-amd64 depends on
#       (apt-get download) into CACHE, and makes there from it (unpacked with
#       dpkg-deb -x for the while, never installed), once per kernel version,
#       the uncompressed ELF vmlinux (it boots through PVH: the compressed
#       kernel costs seconds to unpack under emulation) and the initramfs
#       (busybox, the modules the guest needs, tests/kernel/init). Sets
#       KERNEL_VM_DIR to that version's directory. A cached kernel serves
#       when the archive is out of reach.
#   kernel_vm_run RESULTS TIMEOUT SCRIPT [ARGUMENT...]
#       boots that kernel with the sound cards below; the guest runs
#       `bash SCRIPT ARGUMENT...` as root on the host's files, RESULTS (a
#       directory on the host) writable at the same path, then powers off.
#       The console goes to RESULTS/console.log; the script's exit status to
#       RESULTS/status. Returns that status, or 124 when the run did not end
#       within TIMEOUT seconds (QEMU is then killed), or 125 when the guest
#       ended without one.
#
# The cards, in the order their drivers come up: intel-hda with
# hda-duplex, ich9-intel-hda with hda-output, AC97, usb-audio on qemu-xhci,
# and the kernel's snd-dummy and snd-aloop. Their numbers are not fixed (the
# USB card comes up when its bus is enumerated): find a card by its name in
# /proc/asound/cards.
#
# Needs qemu-system-x86_64, busybox (static), cpio, xz, depmod and apt-get
# (scripts/install-deps.sh kernel). Uses KVM where /dev/kvm is usable.

KERNEL_VM_DIR=
KERNEL_VM_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The number of cards the guest waits for before it runs the script.
KERNEL_VM_CARDS=6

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

# The load order of the modules wanted: each one's dependencies (last
# listed, first loaded, as modprobe does) before it, each once.
kernel_vm_module_order() { # MODULES_DIR MODULE...
    local dir=$1
    shift
    awk -v wanted="$*" '
        BEGIN { n = split(wanted, names, " ") }
        {
            path = substr($1, 1, length($1) - 1)
            base = path; sub(/.*\//, "", base); sub(/\.ko(\.[a-z]+)?$/, "", base)
            gsub(/_/, "-", base)
            deps[base] = ""
            for (i = NF; i > 1; i--) deps[base] = deps[base] " " $i
            file[base] = path
        }
        END {
            for (i = 1; i <= n; i++) {
                name = names[i]; gsub(/_/, "-", name)
                if (!(name in file)) { print "missing " name > "/dev/stderr"; exit 1 }
                count = split(deps[name], list, " ")
                for (j = 1; j <= count; j++) if (!(list[j] in seen)) { seen[list[j]]; print list[j] }
                if (!(file[name] in seen)) { seen[file[name]]; print file[name] }
            }
        }' "$dir/modules.dep"
}

kernel_vm_build_initramfs() { # VERSION_DIR RELEASE
    local dir=$1 release=$2 tree
    tree=$(mktemp -d "$dir/initramfs.XXXXXX")
    mkdir -p "$tree"/{bin,dev,proc,sys,newroot,modules}
    cp "$(command -v busybox)" "$tree/bin/busybox"
    cp "$KERNEL_VM_SOURCE/init" "$tree/init"
    chmod 755 "$tree/init" "$tree/bin/busybox"
    local modules="$dir/root/lib/modules/$release" order module
    order=$(kernel_vm_module_order "$modules" "${KERNEL_VM_MODULES[@]}") || return 1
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

kernel_vm_prepare() { # CACHE
    local cache package="" version_dir
    cache=$(realpath -m "${1:?kernel_vm_prepare needs a cache directory}")
    mkdir -p "$cache"
    package=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
        sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p' | awk 'NR == 1')
    if [[ -z $package ]]; then
        # No package lists: the newest kernel fetched before serves.
        package=$(find "$cache" -maxdepth 1 -name 'linux-image-*' -printf '%f\n' | sort -V | tail -1)
        [[ -n $package ]] || { echo "kernel-vm: linux-image-amd64 is not known to apt" >&2; return 1; }
    fi
    version_dir=$cache/$package
    if ! compgen -G "$version_dir/*.deb" >/dev/null; then
        echo "kernel-vm: fetching $package" >&2
        rm -rf "$version_dir" && mkdir -p "$version_dir"
        (cd "$version_dir" && apt-get download -q "$package" >/dev/null 2>&1) ||
            { echo "kernel-vm: apt-get download $package failed" >&2; rm -rf "$version_dir"; return 1; }
    fi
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

kernel_vm_run() { # RESULTS TIMEOUT SCRIPT [ARGUMENT...]
    local results timeout=$2 script=$3
    results=$(realpath -m "$1")
    shift 3
    [[ -n $KERNEL_VM_DIR ]] || { echo "kernel-vm: kernel_vm_prepare first" >&2; return 1; }
    mkdir -p "$results"
    rm -f "$results/status" "$results/console.log"
    # The guest's job: the script and its arguments, quoted for its shell.
    printf 'exec bash %q' "$(realpath "$script")" >"$results/job"
    local argument
    for argument in "$@"; do printf ' %q' "$argument" >>"$results/job"; done
    echo >>"$results/job"
    local accel=tcg
    if [[ -r /dev/kvm && -w /dev/kvm ]]; then accel=kvm; fi
    local status=0
    timeout -k 5 "$timeout" qemu-system-x86_64 \
        -accel "$accel" -cpu max -m 1G -smp 2 -no-reboot -nographic -nodefaults -serial stdio \
        -kernel "$KERNEL_VM_DIR/vmlinux" -initrd "$KERNEL_VM_DIR/initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=4 panic=-1 gw.results=$results gw.cards=$KERNEL_VM_CARDS" \
        -nic none -audiodev none,id=snd0 \
        -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev "local,id=results,path=$results,security_model=none,multidevs=remap" \
        -device virtio-9p-pci,fsdev=results,mount_tag=results \
        -device intel-hda -device hda-duplex,audiodev=snd0 \
        -device ich9-intel-hda -device hda-output,audiodev=snd0 \
        -device AC97,audiodev=snd0 \
        -device qemu-xhci -device usb-audio,audiodev=snd0 \
        </dev/null >"$results/console.log" 2>&1 || status=$?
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
