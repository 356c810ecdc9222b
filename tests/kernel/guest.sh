# shellcheck shell=bash
# The job of the virtual machine of tests/kernel/kernel-test.sh, run by its
# init as root on the host's files: the kernel tests, their output in
# RESULTS. Exits non-zero when any fails.
#
#   guest.sh BUILD RESULTS GTEST_FILTER END
#
# END: the second of the guest's clock (since its boot) by which the tests
# must be done, inside the virtual machine's bound; their waits keep to it.
build=$1
results=$2
filter=${3:-*}
export KERNEL_TESTS_END=${4:-}
[[ -n $KERNEL_TESTS_END ]] || unset KERNEL_TESTS_END
cat /proc/asound/cards >"$results/cards.txt"
# No udev daemon runs here. PipeWire's ALSA monitor takes a card once udev
# has recorded it as set up (its sound rule's SOUND_INITIALIZED): record
# that for each card in udev's database, as the rule would.
mkdir -p /run/udev/data
for card in /sys/class/sound/card*; do
    printf 'I:1\nE:SOUND_INITIALIZED=1\n' >"/run/udev/data/+sound:${card##*/}"
done
# QEMU's monitor (tests/kernel/vm.sh): raw and without echo from here on
# (the port keeps its mode between opens), so that what the monitor says,
# waiting there since the boot, does not go back to it as commands.
stty -F /dev/ttyS1 raw -echo clocal 2>/dev/null
# Each card as the program lists it as it comes up, for whoever reads the
# results.
env GAINWRIGHT_SERVICE=alsa "$build/gainwright" GET:ALL >"$results/listing.txt" 2>&1
status=0
"$build/tests/gainwright_kernel_tests" --gtest_filter="$filter" >"$results/tests.log" 2>&1 ||
    status=1
exit $status
