#!/usr/bin/env bash
# The program on the kernel's own sound drivers: boots Debian's kernel under
# QEMU (tests/kernel/vm.sh) with emulated sound cards and runs the kernel
# tests (gainwright_kernel_tests, built in BUILD) in the guest, against
# those cards and against PulseAudio and PipeWire on them. Prints a PASS or
# FAIL line per test, and the stage's line with its time and the sound-server
# starts the tests threw away; exits non-zero when any test fails, a card
# does not come up, the guest does not finish, or the filter matches no
# test. The checkout and BUILD may be anywhere, /tmp and /root included.
# QEMU ends with this script, however it ends.
#
#   tests/kernel/kernel-test.sh [BUILD] [GTEST FILTER]    default: build, *
#
# The kernel and the initramfs are cached in BUILD/kernel; the guest's
# results (its console, the tests' output, the cards' listing) go to
# BUILD/kernel/results.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
filter=${2:-*}
source tests/kernel/vm.sh

for program in qemu-system-x86_64 busybox cpio xz depmod modprobe setpriv; do
    if ! command -v "$program" >/dev/null; then
        echo "FAIL kernel stage: $program is missing (scripts/install-deps.sh kernel)"
        exit 1
    fi
done
for binary in gainwright tests/gainwright_kernel_tests; do
    if [[ ! -x $build/$binary ]]; then
        echo "FAIL kernel stage: $build/$binary is not built"
        exit 1
    fi
done

start=$SECONDS
if ! kernel_vm_prepare "$build/kernel"; then
    echo "FAIL kernel stage: no kernel to boot"
    exit 1
fi
results=$build/kernel/results
rm -rf "$results"
mkdir -p "$results"
status=0
# The guest's bound, and the tests' end inside it: the guest powers off and
# writes its results in the last seconds.
bound=900
kernel_vm_run "$results" "$bound" tests/kernel/guest.sh "$build" "$results" "$filter" \
    $((bound - 60)) || status=$?

# GoogleTest's verdict per test: its line with the time the test took
# ("[  FAILED  ] Suite.Test (12 ms)", and for a typed test
# "[  FAILED  ] Suite/0.Test, where TypeParam = ... (12 ms)"), not the
# summary's lines, which repeat the failed tests without it.
verdicts=$(sed -n 's/^\[       OK \] \([^ ,]*\).* ([0-9]* ms)$/PASS \1/p
    s/^\[  FAILED  \] \([^ ,]*\).* ([0-9]* ms)$/FAIL \1/p' "$results/tests.log" 2>/dev/null) || true
[[ -z $verdicts ]] || echo "$verdicts"
# Figures the tests measured (the watch's latency against alsactl monitor;
# the SETs across sound-server restarts, counted by their outcome).
grep -E '^(latency|restarts): ' "$results/tests.log" 2>/dev/null || true
if [[ -s $results/missing-cards ]]; then
    echo "FAIL kernel stage: no card $(paste -sd' ' "$results/missing-cards") in the guest within 30 s"
    status=1
fi
# A filter that matches no test tests nothing.
if ((status == 0)) && [[ -z $verdicts ]]; then
    echo "FAIL kernel stage: no test matches the filter '$filter'"
    exit 1
fi
# Sound-server starts thrown away (KernelServerTest): said even when a later
# start served.
thrown=$(grep -c '^thrown away: ' "$results/tests.log" 2>/dev/null) || true
if ((status != 0)); then
    if [[ -f $results/tests.log ]]; then
        echo "--- the tests' output ($results/tests.log):"
        cat "$results/tests.log"
    else
        echo "--- the guest's console ($results/console.log):"
        tail -n 40 "$results/console.log"
    fi
    echo "FAIL kernel stage ($((SECONDS - start)) s; ${thrown:-0} server start(s) thrown away)"
    exit 1
fi
echo "PASS kernel stage ($((SECONDS - start)) s; ${thrown:-0} server start(s) thrown away)"
