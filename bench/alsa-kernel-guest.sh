# shellcheck shell=bash
# The guest's part of `bench/alsa.sh --kernel`, run in the virtual machine of
# tests/kernel/vm.sh: each kernel card's GET:ALL and SET beside amixer -M on
# the same card, interleaved. Writes a Markdown table to RESULTS/bench.md.
#
#   alsa-kernel-guest.sh PROGRAM INTERLEAVE RUNS RESULTS
set -euo pipefail
program=$1
interleave=$2
runs=$3
results=$4

# The element each card's SET writes: its main one.
element_of() { # CARD ID
    case $1 in
    Intel | Intel_1 | I82801AAICH | Dummy) echo Master ;;
    Audio) echo 'Audio Output Volume Control' ;;
    *) echo "" ;;
    esac
}

# One line of the table: the command, its median and fastest ms, and the
# median of its time against amixer's in the same round.
row() { # CARD ADDRESSES
    awk -F'\t' -v card="$1" -v addresses="$2" \
        '{ printf "| %s | %s | `%s` | %s | %s | %.2f |\n", card, addresses, $1, $2, $3, $5 }'
}

# Both commands of each pair run as the system places them (address space
# randomised, as every run on a real machine), and then again both with the
# randomisation off (setarch -R): the emulator translates a program's code
# anew wherever it lands, so the second pair shows how much of a ratio is
# that and not the programs' own work.
bench_card() { # NUMBER ID
    local number=$1 id=$2 prefix addresses element target
    element=$(element_of "$id")
    # The own line where the card has one, else the element's line.
    target=0:0:-1
    if "$program" GET:0 | grep -q 'control:-1\].*volume:n/a'; then
        target=0:0:0
    fi
    for addresses in random fixed; do
        prefix=""
        [[ $addresses == fixed ]] && prefix="setarch $(uname -m) -R "
        "$interleave" "$runs" 2 "${prefix}amixer -D hw:$number -M scontents" \
            "${prefix}$program GET:ALL" | row "$id" "$addresses"
        [[ -n $element ]] || continue
        "$interleave" "$runs" 2 --prepare "amixer -q -D hw:$number sset '$element' 0%" \
            "${prefix}amixer -q -D hw:$number -M sset '$element' 40%" \
            "${prefix}$program SET:$target VOLUME:40" | row "$id" "$addresses"
    done
}

{
    echo "| card | addresses | command | median ms | fastest ms | against amixer, per round |"
    echo "|---|---|---|---:|---:|---:|"
    while read -r number id; do
        export GAINWRIGHT_SERVICE=alsa GAINWRIGHT_ALSA_DEVICES=hw:$number
        bench_card "$number" "$id"
    done < <(sed -n 's/^ *\([0-9]*\) \[\([^ ]*\) *\].*/\1 \2/p' /proc/asound/cards)
} >"$results/bench.md"
