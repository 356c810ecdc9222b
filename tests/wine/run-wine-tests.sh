#!/usr/bin/env bash
# End-to-end tests of the Windows program: the 64-bit Gainwright.exe runs
# under Wine, whose Core Audio and winmm serve the mixer devices of a
# PulseAudio server that the tests start themselves.
#
#   tests/wine/run-wine-tests.sh [options] [GROUP...]
#
# Groups (all of them when none is named):
#   startup     no sound server: usage, empty listing, argument splitting,
#               the hidden window and the message loop
#   pulseaudio  a private PulseAudio server with two null sinks, served by
#               the winmm backend: listing, SET, the key guard, steps and
#               the toggle, change notifications
#   endpoint    the same server with a third sink whose name is not ASCII,
#               served by the endpoint backend (the default): listing, SET,
#               the fallback to winmm, and EndpointTest.exe
#   watch       GAINWRIGHT_WATCH=1 over a simulated device file: another
#               run's SET gives an update; the watch ends with exit status 0
#               on Ctrl-C, Ctrl-Break, the console closing (ConsoleEvent.exe)
#               and a closed standard output; a watch over winmm and over
#               endpoint (the same PulseAudio server) starts and ends
#   package     the two zips in dist/
#
# Options:
#   --exe PATH             the 64-bit Gainwright.exe
#                          (default: build-win64/Gainwright.exe)
#   --windowing-test PATH  the 64-bit WindowingTest.exe
#                          (default: tests/wine/WindowingTest.exe beside --exe)
#   --endpoint-test PATH   the 64-bit EndpointTest.exe
#                          (default: beside WindowingTest.exe)
#   --console-event PATH   the 64-bit ConsoleEvent.exe
#                          (default: beside WindowingTest.exe)
#   --work DIR             scratch directory with the Wine prefix
#                          (default: wine-tests beside --exe)
#   --dist DIR             where the zips are (default: dist/ of the sources)
#   --version VERSION      their version (default: from CMakeLists.txt)
#
# Standard output of the program is compared byte for byte where it is fixed;
# Wine's own messages on standard error go to <work>/wine-stderr.log.
# Exit status: 0 passed, 1 failed, 77 skipped (Wine missing, outside CI only).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/lib/version.sh"
source "$root/scripts/lib/wine-prefix.sh"
source "$root/scripts/lib/private-pulse.sh"

exe=$root/build-win64/Gainwright.exe
windowing_test=
endpoint_test=
console_event=
work=
dist=$root/dist
version=
groups=()
while (($#)); do
    case $1 in
    --exe) exe=$2; shift 2 ;;
    --windowing-test) windowing_test=$2; shift 2 ;;
    --endpoint-test) endpoint_test=$2; shift 2 ;;
    --console-event) console_event=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --dist) dist=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    startup | pulseaudio | endpoint | watch | package) groups+=("$1"); shift ;;
    *) echo "run-wine-tests: unknown argument: $1" >&2; exit 2 ;;
    esac
done
((${#groups[@]})) || groups=(startup pulseaudio endpoint watch package)
exe=$(realpath -m "$exe")
windowing_test=$(realpath -m "${windowing_test:-$(dirname "$exe")/tests/wine/WindowingTest.exe}")
endpoint_test=$(realpath -m "${endpoint_test:-$(dirname "$windowing_test")/EndpointTest.exe}")
console_event=$(realpath -m "${console_event:-$(dirname "$windowing_test")/ConsoleEvent.exe}")
work=$(realpath -m "${work:-$(dirname "$exe")/wine-tests}")
if [[ -z $version ]]; then
    version=$(gainwright_version "$root") || exit 1
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

expected_usage=$here/expected/usage.txt
mkdir -p "$work"
scratch=$(mktemp -d "$work/run.XXXXXX")

# Files of expected bytes: the banner alone, and the banner with more lines.
head -n 2 "$expected_usage" >"$scratch/banner.txt"
with_banner() {
    cat "$scratch/banner.txt"
    (($#)) && printf '%s\r\n' "$@"
}

# Compares the bytes of two files; shows both, line ends visible, on a
# mismatch.
same_bytes() { # name expected actual
    if cmp -s "$2" "$3"; then
        pass "$1"
    else
        fail "$1: output differs"
        echo "--- expected"; cat -A "$2"
        echo "--- actual"; cat -A "$3"
    fi
}

# ---------------------------------------------------------------------------
# Wine

prepare_wine() {
    wine_require run-wine-tests
    wine_environment "$work/prefix"
    # Wine's audio is PulseAudio, whatever else the machine has.
    wine_prefix_ready run-wine-tests "$work/wine-stderr.log" pulse || exit 1
}

# Runs a Windows program; standard output to the file $1, exit status
# checked. A run that does not end is a failure too.
run_windows() { # output program arguments...
    local out=$1
    shift
    timeout 120 wine "$@" >"$out" 2>>"$work/wine-stderr.log"
    local status=$?
    if ((status != 0)); then
        fail "wine ${*##*/}: exit status $status"
        return 1
    fi
}

# A private sound environment with no server in it: a client finds none and
# never starts one on its own.
audio_environment() { # directory
    private_pulse_environment "$1" || exit 1
    export "${PRIVATE_PULSE_ENV[@]}"
}

cleanup() {
    private_pulse_stop
    [[ -n $WINESERVER ]] && "$WINESERVER" -k 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
# Stopped from outside (a time limit): clean up all the same.
trap 'exit 143' TERM INT

# ---------------------------------------------------------------------------
# startup: no sound server

test_startup() {
    audio_environment "$work/audio-none"
    local out=$scratch/out.txt

    run_windows "$out" "$exe" && same_bytes "no arguments: banner and usage" "$expected_usage" "$out"

    # A pipe instead of a file: the same bytes.
    timeout 120 wine "$exe" 2>>"$work/wine-stderr.log" | cat >"$out"
    same_bytes "no arguments into a pipe" "$expected_usage" "$out"

    run_windows "$out" "$exe" GET:ALL && same_bytes "GET:ALL without devices" "$scratch/banner.txt" "$out"

    with_banner "Error - incorrect mixer, group or control ID" >"$scratch/expected.txt"
    run_windows "$out" "$exe" GET:0 && same_bytes "GET:0 without devices" "$scratch/expected.txt" "$out"

    # Wine passes an empty argument as "", which the program's rules skip:
    # GET:ALL is the first argument.
    run_windows "$out" "$exe" "" GET:ALL &&
        same_bytes "an empty pair of quotes is skipped" "$scratch/banner.txt" "$out"

    printf '[%s]\r\n' --print-arguments 'a b' x >"$scratch/expected.txt"
    run_windows "$out" "$windowing_test" --print-arguments 'a b' '' x &&
        same_bytes "arguments split from the command line" "$scratch/expected.txt" "$out"

    if run_windows "$out" "$windowing_test" && [[ $(tail -n 1 "$out") == passed ]]; then
        pass "hidden windows and the message loop"
    else
        fail "hidden windows and the message loop"
        cat "$out"
    fi
}

# ---------------------------------------------------------------------------
# pulseaudio: a server with two null sinks

sink_alpha="Gainwright Test Alpha"
sink_beta="Gainwright Test Beta with a description longer than a device name"

start_pulseaudio() {
    if ! private_pulse_start "$work/audio-pulse" --disable-shm=yes \
        -L "module-null-sink sink_name=gw_alpha sink_properties=\"device.description='$sink_alpha'\"" \
        -L "module-null-sink sink_name=gw_beta sink_properties=\"device.description='$sink_beta'\""; then
        fail "PulseAudio did not start"
        return 1
    fi
}

# The descriptions pactl reports for the sinks or the sources.
pactl_descriptions() { # sinks | sources
    pactl list "$1" | sed -n 's/^[[:space:]]*Description: //p'
}

# Checks the lines of a listing of every device; prints one line per fault.
check_listing_format() { # file without CRs
    awk '
    function fault(text) { print "line " NR ": " text ": [" $0 "]"; faults++ }
    /^\[mixer:[0-9]+\] ./ {
        n = substr($0, 8) + 0
        if (n != mixers) fault("mixer " mixers " expected")
        if (n > 0 && previous != "") fault("no empty line before the mixer line")
        if (expect != "") fault("the device before is incomplete")
        mixers++; expect = "group0"; previous = $0; next
    }
    /^    \[group:[0-9]+\] ./ {
        if (expect == "group0" && $0 != "    [group:0] Master Volume") fault("group 0 expected")
        expect = (expect == "group0") ? "own" : ""; previous = $0; next
    }
    /^        \[control:/ {
        at = index($0, "volume:")
        head = substr($0, 1, at - 1)
        if (head !~ /^        \[control:( [0-9]|-1|[0-9][0-9]+)\] ./) fault("control head")
        if (length(head) < 40 || (length(head) > 40 && head ~ / $/)) fault("padding to 40")
        if (substr($0, at) !~ /^volume:(  [0-9]| [1-9][0-9]|100)%  (mute|select):(on|off)$/)
            fault("volume and state")
        if (expect == "own" && $0 != "        [control:-1] Master Volume      volume:100%  mute:off")
            fault("own line of group 0 at full volume, not muted, expected")
        expect = ""; previous = $0; next
    }
    /^$/ { if (previous == "") fault("two empty lines"); previous = ""; next }
    { fault("unknown line") }
    END { if (expect != "") print "the last device is incomplete" }
    ' "$1"
}

test_pulseaudio() {
    # The platform mixer service, as it was before the endpoint backend.
    local -x GAINWRIGHT_SERVICE=winmm
    start_pulseaudio || return
    local out=$scratch/out.txt names=() sinks=() sources=() wanted listed

    mapfile -t sinks < <(pactl_descriptions sinks)
    mapfile -t sources < <(pactl_descriptions sources)
    if [[ ${#sinks[@]} -ne 2 || (${sinks[0]} != "$sink_alpha" && ${sinks[1]} != "$sink_alpha") ]]; then
        fail "pactl reports the two sinks: ${sinks[*]}"
        return
    fi

    # The first run in a prefix registers the server's devices; the order
    # settles after it.
    run_windows "$out" "$exe" GET:ALL || return
    run_windows "$out" "$exe" GET:ALL || return
    if ! cmp -s -n "$(stat -c %s "$scratch/banner.txt")" "$scratch/banner.txt" "$out"; then
        fail "GET:ALL starts with the banner"
    fi
    # Every line ends in CR LF, and in no more than one CR.
    if grep -qv $'[^\r]\r$\|^\r$' "$out" || grep -q $'\r\r' "$out"; then
        fail "GET:ALL lines end in CR LF"
        cat -A "$out"
    fi
    tail -n +3 "$out" | tr -d '\r' >"$scratch/listing.txt"
    local faults
    faults=$(check_listing_format "$scratch/listing.txt")
    if [[ -z $faults ]]; then
        pass "GET:ALL: every device in the report's formats"
    else
        fail "GET:ALL format"
        echo "$faults"
        cat "$scratch/listing.txt"
    fi

    # One device per sink and per source under the names pactl gives them,
    # cut to the 31 characters a device name holds; Wine adds its default
    # devices ("PulseAudio"), at most one for output and one for input.
    mapfile -t names < <(sed -n 's/^\[mixer:[0-9]*\] //p' "$scratch/listing.txt")
    local others=${#names[@]}
    for wanted in "${sinks[@]}" "${sources[@]}"; do
        local count=0
        for listed in "${names[@]}"; do
            [[ $listed == "${wanted:0:31}" ]] && count=$((count + 1))
        done
        ((count == 1)) || fail "GET:ALL lists \"${wanted:0:31}\" once, not $count times"
        others=$((others - count))
    done
    local defaults=0
    for listed in "${names[@]}"; do
        [[ $listed == PulseAudio ]] && defaults=$((defaults + 1))
    done
    if ((others == defaults && defaults <= 2)); then
        pass "GET:ALL: one device per sink and per source (${#names[@]} devices)"
    else
        fail "GET:ALL devices: ${names[*]}"
    fi

    # The same listing as JSON: valid under the schema and agreeing with the
    # text; winmm's own wide names, each device keyed by its name and each
    # line by the device's name and the driver's line ID.
    local json=$scratch/listing.json problems
    GAINWRIGHT_FORMAT=json run_windows "$json" "$exe" GET:ALL || return
    if problems=$(/usr/bin/python3 "$root/tests/support/json-check.py" \
        "$root/docs/gainwright-output.schema.json" "$json" "$out" 2>&1); then
        pass "winmm GET:ALL as JSON agrees with the text"
    else
        fail "winmm GET:ALL as JSON: $problems"
    fi
    if jq -e --arg name "${sink_alpha:0:31}" '[.mixers[] | select(.name == $name and .key == $name)
            | .groups[].controls[] | select(.key | test("^" + $name + "/[0-9a-f]{8}$"))]
            | length > 0' "$json" >/dev/null; then
        pass "winmm JSON: \"${sink_alpha:0:31}\" keyed by its name, its lines by their IDs"
    else
        fail "winmm JSON: the keys of \"${sink_alpha:0:31}\""
        cat "$json"
    fi

    # SET on the destination line of the first sink's device. Wine does not
    # keep the order of the devices from one run to the next for sure: the
    # device named in the output may be another one of the listing, whose
    # lines are the same.
    local n
    for n in "${!names[@]}"; do
        [[ ${names[n]} == "$sink_alpha" ]] && break
    done
    [[ ${names[n]} == "$sink_alpha" ]] || return
    local action shown
    for action in "VOLUME:50|Set VOLUME to 50%|Done!" "MUTE:ON|Set MUTE to ON|Done!" \
        "MUTE:OFF|Set MUTE to OFF|Done!" \
        "SELECT|Error - SELECT is not available for this control"; do
        IFS='|' read -r -a parts <<<"$action"
        run_windows "$out" "$exe" "SET:$n:0:-1" "${parts[0]}" || continue
        shown=$(sed -n "3s/^\[mixer:$n\] \(.*\)\r$/\1/p" "$out")
        [[ $shown == "$sink_alpha" ]] ||
            echo "note: device $n was \"$sink_alpha\" and is now \"$shown\""
        for listed in "${names[@]}"; do
            [[ $listed == "$shown" ]] && break
        done
        [[ $listed == "$shown" ]] || shown=$sink_alpha
        with_banner "[mixer:$n] $shown" "    [group:0] Master Volume" \
            "        [control:-1] Master Volume" "${parts[@]:1}" >"$scratch/expected.txt"
        same_bytes "SET:$n:0:-1 ${parts[0]}" "$scratch/expected.txt" "$out"
    done

    # The guard on winmm, whose keys hold the driver's line IDs: the key a
    # JSON listing gives the sink's own line lets a SET through, the other
    # sink's key stops it. (Wine keeps a winmm volume within the process
    # that set it, so pactl cannot observe these.)
    local own='.groups[0].controls[] | select(.control == -1) | .key' key other
    GAINWRIGHT_FORMAT=json run_windows "$json" "$exe" GET:ALL || return
    key=$(jq -r --arg name "$sink_alpha" ".mixers[] | select(.name == \$name) | $own" "$json")
    other=$(jq -r --arg name "${sink_beta:0:31}" ".mixers[] | select(.name == \$name) | $own" \
        "$json")
    n=$(jq -r --arg name "$sink_alpha" '.mixers[] | select(.name == $name) | .mixer' "$json")
    if [[ -z $key || -z $other || -z $n ]]; then
        fail "winmm JSON: no own lines of \"$sink_alpha\" and \"$sink_beta\""
        return
    fi
    with_banner "[mixer:$n] $sink_alpha" "    [group:0] Master Volume" \
        "        [control:-1] Master Volume" \
        "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names" \
        >"$scratch/expected.txt"
    GAINWRIGHT_EXPECT_KEY=$other run_windows "$out" "$exe" "SET:$n:0:-1" VOLUME:70 &&
        same_bytes "winmm: a SET guarded by another device's key" "$scratch/expected.txt" "$out"
    with_banner "[mixer:$n] $sink_alpha" "    [group:0] Master Volume" \
        "        [control:-1] Master Volume" "Set VOLUME to 70%" "Done!" >"$scratch/expected.txt"
    GAINWRIGHT_EXPECT_KEY=$key run_windows "$out" "$exe" "SET:$n:0:-1" VOLUME:70 &&
        same_bytes "winmm: a SET guarded by its own key" "$scratch/expected.txt" "$out"

    # Steps and the toggle (GAINWRIGHT_ACTIONS=extended) on winmm, read and
    # written in one run. Wine starts every process at full volume and not
    # muted, whatever the sink holds, so each run steps from there.
    for action in "VOLUME:-5%|Set VOLUME to 95%" "VOLUME:+5%|Set VOLUME to 100%" \
        "MUTE:TOGGLE|Set MUTE to ON"; do
        IFS='|' read -r -a parts <<<"$action"
        with_banner "[mixer:$n] $sink_alpha" "    [group:0] Master Volume" \
            "        [control:-1] Master Volume" "${parts[1]}" "Done!" >"$scratch/expected.txt"
        GAINWRIGHT_ACTIONS=extended run_windows "$out" "$exe" "SET:$n:0:-1" "${parts[0]}" &&
            same_bytes "winmm: SET:$n:0:-1 ${parts[0]}" "$scratch/expected.txt" "$out"
    done

    # Line writes through the real service, read back by the same process.
    if run_windows "$out" "$windowing_test" --mixer "$sink_alpha" &&
        [[ $(tail -n 1 "$out") == passed ]]; then
        pass "writes to a sink's device are read back"
    else
        fail "writes to a sink's device are read back"
        cat "$out"
    fi
}

# ---------------------------------------------------------------------------
# endpoint: the same server through Core Audio

# A control line of a listing with its values left out.
endpoint_control() { # number name
    local head
    printf -v head '        [control:%2s] %s' "$1" "$2"
    ((${#head} < 40)) && printf -v head '%-40s' "$head"
    printf '%s<values>\n' "$head"
}

# The names of the source lines of one group of device 0 in a listing: the
# text before "volume:", without the padding of a head shorter than 40.
endpoint_group_names() { # listing group
    sed -n '/^\[mixer:0\]/,/^$/p' "$1" |
        sed -n "/^    \[group:$2\]/,/^    \[group:/p" |
        awk '/^        \[control: *[0-9]+\] / {
            head = substr($0, 1, index($0, "volume:") - 1)
            if (length(head) == 40) sub(/ +$/, "", head)
            print substr(head, index(head, "] ") + 2)
        }'
}

# The names pactl reports, as the program writes them: in the code page
# $acp, cut to the 63 bytes of a line name; with Wine's default endpoint;
# one line each, in UTF-8, sorted.
endpoint_expected_names() { # sinks | sources
    {
        pactl_descriptions "$1" | iconv -f UTF-8 -t "CP$acp" | cut -b1-63 |
            iconv -f "CP$acp" -t UTF-8
        echo PulseAudio
    } | LC_ALL=C sort
}

sink_gamma="Gainwright Gämma Tëst – 5 € and more"
acp=

test_endpoint() {
    if [[ -z $PRIVATE_PULSE_PID ]] || ! kill -0 "$PRIVATE_PULSE_PID" 2>/dev/null; then
        start_pulseaudio || return
    fi
    # Wine takes the server's names as UTF-8 in a UTF-8 locale only.
    local -x LC_ALL=C.UTF-8
    # A sink whose name is not ASCII, for this group only.
    local gamma
    gamma=$(pactl load-module module-null-sink sink_name=gw_gamma \
        "sink_properties=\"device.description='$sink_gamma'\"")
    if [[ -z $gamma ]]; then
        fail "pactl load-module module-null-sink (\"$sink_gamma\")"
        return
    fi
    test_endpoint_server
    pactl unload-module "$gamma"
}

test_endpoint_server() {
    # The default backend.
    local GAINWRIGHT_SERVICE
    unset GAINWRIGHT_SERVICE
    local out=$scratch/out.txt listing=$scratch/listing.txt playback=() recording=() i

    # Names are written in the ANSI code page; the listing is read in UTF-8.
    acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP \
        2>>"$work/wine-stderr.log" | sed -n 's/^ *ACP *REG_SZ *\([0-9]*\).*/\1/p')
    if [[ ! $acp =~ ^125[0-8]$ ]]; then
        fail "endpoint: Wine's ANSI code page is \"$acp\", not a single-byte Windows one"
        return
    fi

    # The first run in a prefix registers the server's devices.
    run_windows "$out" "$exe" GET:ALL || return
    run_windows "$out" "$exe" GET:ALL || return
    if grep -qv $'[^\r]\r$\|^\r$' "$out" || grep -q $'\r\r' "$out"; then
        fail "endpoint GET:ALL lines end in CR LF"
        cat -A "$out"
    fi
    tail -n +3 "$out" | iconv -f "CP$acp" -t UTF-8 | tr -d '\r' >"$listing"

    # Device 0's groups list the endpoints under the names pactl gives the
    # sinks and the sources (monitors included), plus Wine's default
    # endpoint of each flow. In a single-byte code page a character is a
    # byte, so the cuts below count bytes of the program's output.
    mapfile -t playback < <(endpoint_group_names "$listing" 0)
    mapfile -t recording < <(endpoint_group_names "$listing" 1)
    if [[ $(printf '%s\n' "${playback[@]}" | LC_ALL=C sort) == "$(endpoint_expected_names sinks)" &&
        $(printf '%s\n' "${recording[@]}" | LC_ALL=C sort) == "$(endpoint_expected_names sources)" ]]; then
        pass "endpoint GET:ALL: the endpoints under pactl's names"
    else
        fail "endpoint GET:ALL names: playback: ${playback[*]}; recording: ${recording[*]}"
        cat "$listing"
    fi

    # The whole listing in the shape those names make: device 0 with the
    # defaults and every endpoint, then one device per endpoint in the same
    # order, named after it (31 bytes), with its own line; no session
    # of another process shows under Wine. Values are checked for their
    # format only.
    {
        echo "[mixer:0] Default Devices"
        echo "    [group:0] Playback"
        endpoint_control -1 "Master Volume"
        for i in "${!playback[@]}"; do endpoint_control "$i" "${playback[i]}"; done
        echo "    [group:1] Recording"
        for i in "${!recording[@]}"; do endpoint_control "$i" "${recording[i]}"; done
        local device=1 name group
        for name in "${playback[@]}" "${recording[@]}"; do
            group=Playback
            ((device > ${#playback[@]})) && group=Recording
            printf '\n[mixer:%d] %s\n    [group:0] %s\n' "$device" "${name:0:31}" "$group"
            endpoint_control -1 "Master Volume"
            device=$((device + 1))
        done
    } >"$scratch/expected.txt"
    sed -E 's/volume:(  [0-9]| [1-9][0-9]|100)%  mute:(on|off)$/<values>/' "$listing" \
        >"$scratch/shape.txt"
    same_bytes "endpoint GET:ALL: device 0, then one device per endpoint" \
        "$scratch/expected.txt" "$scratch/shape.txt"

    # The same listing as JSON: valid under the schema and agreeing with
    # the text (whose names are in the code page), the names whole in UTF-8
    # from Windows' wide names, and the endpoint ID as each device's key.
    local json=$scratch/listing.json problems
    GAINWRIGHT_FORMAT=json run_windows "$json" "$exe" GET:ALL || return
    if problems=$(/usr/bin/python3 "$root/tests/support/json-check.py" \
        "$root/docs/gainwright-output.schema.json" "$json" "$out" "cp$acp" 2>&1); then
        pass "endpoint GET:ALL as JSON agrees with the text"
    else
        fail "endpoint GET:ALL as JSON: $problems"
    fi
    if jq -e --arg name "$sink_gamma" '[.mixers[] | select(.name == $name)
            | select(.key | type == "string" and startswith("{"))] | length == 1' \
        "$json" >/dev/null; then
        pass "endpoint JSON: \"$sink_gamma\" whole in UTF-8, keyed by its endpoint ID"
    else
        fail "endpoint JSON: no device \"$sink_gamma\" with an endpoint ID as its key"
        cat "$json"
    fi

    # Sessions that cannot be listed (Wine 8 has no session enumerator):
    # at most one line on standard error per playback device, naming it,
    # with the result code; the devices are listed all the same.
    timeout 120 wine "$exe" GET:ALL >"$out" 2>"$scratch/stderr.txt"
    local said bad=0 seen=" "
    while IFS= read -r said; do
        said=${said%$'\r'}
        [[ -z $said ]] && continue
        local pattern='^gainwright: Windows audio did not list the programs playing on "(.*)" \(0x[0-9A-F]{8}( [A-Z_]+)?\)$'
        if [[ $said =~ $pattern ]] && [[ $seen != *" ${BASH_REMATCH[1]} "* ]]; then
            seen+="${BASH_REMATCH[1]} "
        else
            bad=1
        fi
    done < <(iconv -f "CP$acp" -t UTF-8 "$scratch/stderr.txt")
    if ((bad == 0)) && [[ $(tail -n +3 "$out" | iconv -f "CP$acp" -t UTF-8 | tr -d '\r') == "$(cat "$listing")" ]]; then
        pass "endpoint GET:ALL: sessions that cannot be listed said once per device"
        echo "note: devices whose sessions Wine did not list:$seen"
    else
        fail "endpoint GET:ALL: the lines on standard error"
        cat -A "$scratch/stderr.txt"
    fi

    # What the platform answers to a change of volume and of mute, asked
    # directly: "Done!" follows a change it takes, and only such a change;
    # and whether a fresh object of the endpoint, as the next run has,
    # reads the change back.
    local probe=() done_volume done_mute refused="Error - the device refused the change"
    timeout 120 wine "$endpoint_test" --probe 2>>"$work/wine-stderr.log" | tr -d '\r' >"$out"
    mapfile -t probe <"$out"
    if [[ ${#probe[@]} -ne 2 || ${probe[0]} != "volume "* || ${probe[1]} != "mute "* ]]; then
        fail "EndpointTest --probe: ${probe[*]}"
        return
    fi
    echo "note: Core Audio answers a change of volume with ${probe[0]#volume }, of mute with ${probe[1]#mute }"
    done_volume=$refused done_mute=$refused
    [[ ${probe[0]} == "volume 0x00000000 "* ]] && done_volume="Done!"
    [[ ${probe[1]} == "mute 0x00000000 "* ]] && done_mute="Done!"
    local kept_volume=${probe[0]##* } kept_mute=${probe[1]##* }

    # A volume other than the one listed, a mute state other than the
    # listed one, and the listed one, which needs no change.
    local shown other muted
    shown=$(sed -n 's/^        \[control:-1\] Master Volume *volume: *\([0-9]*\)%.*/\1/p' "$listing" | head -n 1)
    muted=$(sed -n 's/^        \[control:-1\] Master Volume .*mute:\(o[nf]*\)$/\1/p' "$listing" | head -n 1)
    other=40
    [[ $shown == 40 ]] && other=60
    local alpha=-1
    for i in "${!playback[@]}"; do
        [[ ${playback[i]} == "$sink_alpha" ]] && alpha=$i
    done
    if ((alpha < 0)); then
        fail "endpoint GET:ALL: no playback endpoint \"$sink_alpha\""
        return
    fi
    local mute_on=$done_mute mute_off="Done!"
    if [[ $muted == on ]]; then mute_on="Done!" mute_off=$done_mute; fi
    # The default playback endpoint as the platform holds it: what a fresh
    # run must list after each change of it.
    local held_volume=$shown held_mute=$muted fresh
    local row target action head
    for row in \
        "SET:0:0:-1|VOLUME:$other|    [group:0] Playback|Master Volume|Set VOLUME to $other%|$done_volume" \
        "SET:0:0:-1|MUTE:ON|    [group:0] Playback|Master Volume|Set MUTE to ON|$mute_on" \
        "SET:0:0:-1|MUTE:OFF|    [group:0] Playback|Master Volume|Set MUTE to OFF|$mute_off" \
        "SET:0:0:-1|SELECT|    [group:0] Playback|Master Volume|Error - SELECT is not available for this control" \
        "SET:0:0:$alpha|VOLUME:$other|    [group:0] Playback|$sink_alpha|Set VOLUME to $other%|$done_volume" \
        "SET:0:1:-1|VOLUME:$other|    [group:1] Recording|Master Volume|Set VOLUME to $other%|$done_volume" \
        "SET:$((alpha + 1)):0:-1|MUTE:ON|    [group:0] Playback|Master Volume|Set MUTE to ON|$mute_on"; do
        IFS='|' read -r -a parts <<<"$row"
        target=${parts[0]} action=${parts[1]}
        run_windows "$out" "$exe" "$target" "$action" || continue
        # Under Wine the order of the endpoints may change between runs:
        # a device or line named in the output may be another playback
        # endpoint than the one at that position in the listing.
        local device=${target#SET:} control_name=${parts[3]} shown name
        device=${device%%:*}
        head="[mixer:0] Default Devices"
        if ((device > 0)); then
            head="[mixer:$device] ${sink_alpha:0:31}"
            shown=$(sed -n "3s/^\[mixer:$device\] \(.*\)\r$/\1/p" "$out")
            for name in "${playback[@]}"; do
                [[ ${name:0:31} == "$shown" ]] && head="[mixer:$device] $shown"
            done
        fi
        if [[ $target == SET:0:0:$alpha ]]; then
            shown=$(sed -n "5s/^        \[control: *$alpha\] \(.*\)\r$/\1/p" "$out")
            for name in "${playback[@]}"; do
                [[ $name == "$shown" ]] && control_name=$shown
            done
        fi
        local number=${target##*:}
        with_banner "$head" "${parts[2]}" "$(printf '        [control:%2s] %s' "$number" "$control_name")" \
            "${parts[@]:4}" >"$scratch/expected.txt"
        same_bytes "endpoint $target $action" "$scratch/expected.txt" "$out"

        # Read back by a fresh run, from the platform's answer.
        [[ $target == SET:0:0:-1 && $action != SELECT ]] || continue
        if [[ $(tail -n 1 "$out") == "Done!"$'\r' ]]; then
            case $action in
            VOLUME:*) [[ $kept_volume == kept ]] && held_volume=$other ;;
            MUTE:ON) [[ $muted == on || $kept_mute == kept ]] && held_mute=on ;;
            MUTE:OFF) [[ $muted == off || $kept_mute == kept ]] && held_mute=off ;;
            esac
        fi
        run_windows "$scratch/fresh.txt" "$exe" GET:0:0:-1 || continue
        fresh=$(sed -n 's/^        \[control:-1\] Master Volume *volume: *\([0-9]*%  mute:o[nf]*\)\r$/\1/p' \
            "$scratch/fresh.txt")
        if [[ $fresh == "$held_volume%  mute:$held_mute" ]]; then
            pass "endpoint $target $action, read by the next run: $fresh"
        else
            fail "endpoint $target $action, read by the next run: \"$fresh\", not \"$held_volume%  mute:$held_mute\""
            cat -A "$scratch/fresh.txt"
        fi
    done

    # A change the platform refuses: its result code on standard error.
    if [[ $done_volume == "$refused" ]]; then
        timeout 120 wine "$exe" SET:0:0:-1 "VOLUME:$other" >"$out" 2>"$scratch/stderr.txt"
        if [[ $(tr -d '\r' <"$scratch/stderr.txt" | grep -c .) == 1 ]] &&
            grep -Eq '^gainwright: Windows audio refused the change of ".+" \(0x[0-9A-F]{8}( [A-Z_]+)?\)'$'\r''?$' \
                "$scratch/stderr.txt"; then
            pass "endpoint: a refused change says the platform's result code"
        else
            fail "endpoint: a refused change says the platform's result code"
            cat -A "$scratch/stderr.txt"
        fi
    fi

    # No Core Audio: the winmm backend serves the run, said once on
    # standard error. Wine's winmm has no devices without it either.
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mmdevapi=d" timeout 120 wine "$exe" GET:ALL \
        >"$out" 2>"$scratch/stderr.txt"
    local lines
    lines=$(tr -d '\r' <"$scratch/stderr.txt" | grep -c .)
    if ((lines == 1)) &&
        grep -q '^gainwright: .*; using the winmm mixer service instead'$'\r''\?$' "$scratch/stderr.txt" &&
        cmp -s "$scratch/banner.txt" "$out"; then
        pass "endpoint: without Core Audio the winmm mixer service serves the run"
    else
        fail "endpoint: the fallback to winmm"
        cat -A "$scratch/stderr.txt"
        cat -A "$out"
    fi

    # Every line read and written through the mixer model; COM and the
    # interface references released at the end.
    if run_windows "$out" "$endpoint_test" && [[ $(tail -n 1 "$out") == passed ]]; then
        pass "EndpointTest: writes, releases and COM"
    else
        fail "EndpointTest: writes, releases and COM"
        cat "$out"
    fi
}

# ---------------------------------------------------------------------------
# watch: GAINWRIGHT_WATCH=1 over a simulated device file

# Waits until the file has a line with the text (20 s at most).
wait_for_text() { # file text
    local i
    for ((i = 0; i < 200; i++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The listing of GET:0:0 over tests/fixtures/two-devices.json with the
# group's own line at Level%, without the banner.
watch_listing() { # level
    printf '%s\r\n' "[mixer:0] First Card" "    [group:0] Speakers" \
        "$(printf '        [control:-1] Master Volume      volume:%3d%%  mute:off' "$1")" \
        "        [control: 0] Wave               volume:100%  mute:off"
}

# Starts a watch of the exe with the arguments under ConsoleEvent.exe, on
# the console of a terminal (script(1)): standard output to OUT, the exit
# status to OUT.status once it ends. watch_end delivers the event.
watch_start() { # event out arguments...
    local event=$1 out=$2
    shift 2
    rm -f "$out" "$out.status" "$out.fifo"
    mkfifo "$out.fifo"
    GAINWRIGHT_WATCH=1 timeout 60 script -qec "wine '$console_event' $event '$exe' $* \
        <'$out.fifo' >'$out'; echo \$? >'$out.status'" /dev/null >"$out.tty" &
    watch_runner=$!
    exec {watch_sign}>"$out.fifo"
}

# Delivers the event and waits for the watch to end; true when it ended
# with exit status 0, else says how it ended.
watch_end() { # out
    echo >&"$watch_sign"
    exec {watch_sign}>&-
    wait "$watch_runner"
    [[ $(cat "$1.status" 2>/dev/null) == 0 ]] && return 0
    echo "exit status: $(cat "$1.status" 2>/dev/null || echo none)"
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1.tty"
    return 1
}

test_watch() {
    audio_environment "$work/audio-none"
    local devices=$scratch/watch-devices.json
    export GAINWRIGHT_SERVICE=simulated GAINWRIGHT_DEVICES="Z:${devices//\//\\}"

    # Each way a console ends a program.
    local event level=61 out
    for event in c break close; do
        cp "$root/tests/fixtures/two-devices.json" "$devices"
        out=$scratch/watch-$event.txt
        watch_start "$event" "$out" GET:0:0
        if wait_for_text "$out" "Wave"; then
            # The watch follows the file once its first listing is out: a
            # change before that is not its to see.
            sleep 2
            timeout 120 wine "$exe" SET:0:0:-1 VOLUME:$level >/dev/null 2>>"$work/wine-stderr.log"
            wait_for_text "$out" "volume: $level%"
        fi
        if watch_end "$out"; then
            pass "watch: $event ends it with exit status 0"
        else
            fail "watch: $event does not end it with exit status 0"
        fi
        { cat "$scratch/banner.txt"; watch_listing 50; printf '\r\n'; watch_listing "$level"; } \
            >"$scratch/expected.txt"
        same_bytes "watch: the listing, then the update after another run's SET ($event)" \
            "$scratch/expected.txt" "$out"
        level=$((level + 1))
    done

    # The reader goes away: the next write ends the watch, with exit status
    # 0 and nothing on standard error.
    cp "$root/tests/fixtures/two-devices.json" "$devices"
    local fifo=$scratch/watch-closed.fifo runner
    rm -f "$fifo"
    mkfifo "$fifo"
    GAINWRIGHT_WATCH=1 timeout 60 wine "$exe" GET:0:0 >"$fifo" 2>"$scratch/stderr.txt" &
    runner=$!
    head -n 1 "$fifo" >"$out"
    sleep 1
    timeout 120 wine "$exe" SET:0:0:-1 VOLUME:$level >/dev/null 2>>"$work/wine-stderr.log"
    wait "$runner"
    local status=$?
    if ((status == 0)) && [[ ! -s $scratch/stderr.txt ]] && grep -q Gainwright "$out"; then
        pass "watch: a closed standard output ends it at the next write, exit status 0"
    else
        fail "watch: a closed standard output: exit status $status"
        cat -A "$scratch/stderr.txt"
    fi
    unset GAINWRIGHT_SERVICE GAINWRIGHT_DEVICES

    # Over a sound server through Wine's winmm (every device opened with the
    # callback window) and Core Audio (its callbacks registered): the first
    # listing is a plain run's, and the watch ends cleanly. Wine tells
    # neither of changes (windows.md).
    start_pulseaudio || return
    local service plain=$scratch/plain.txt
    for service in winmm endpoint; do
        out=$scratch/watch-$service.txt
        # The first run in a prefix settles Wine's order of the devices.
        GAINWRIGHT_SERVICE=$service run_windows "$plain" "$exe" GET:ALL || continue
        GAINWRIGHT_SERVICE=$service run_windows "$plain" "$exe" GET:ALL || continue
        GAINWRIGHT_SERVICE=$service watch_start c "$out" GET:ALL
        wait_for_text "$out" "[mixer:0]" && sleep 1
        if watch_end "$out"; then
            pass "watch over $service: Ctrl-C ends it with exit status 0"
        else
            fail "watch over $service does not end with exit status 0"
        fi
        same_bytes "watch over $service: the first listing is a plain run's" "$plain" "$out"
    done
}

# ---------------------------------------------------------------------------
# package: the two zips

# The machine type in a PE file's header.
pe_machine() {
    local offset
    offset=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    od -An -t x2 -j $((offset + 4)) -N 2 "$1" | tr -d ' '
}

test_package() {
    local flavour machine
    for flavour in win32:014c win64:8664; do
        machine=${flavour#*:}
        flavour=${flavour%%:*}
        local zip=$dist/gainwright-$version-$flavour.zip
        if [[ ! -f $zip ]]; then
            fail "$zip is missing (scripts/package-windows.sh makes it)"
            continue
        fi
        local unpacked=$scratch/$flavour
        mkdir -p "$unpacked"
        (cd "$unpacked" && cmake -E tar xf "$zip")
        local contents
        contents=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
        if [[ $contents != "Gainwright.exe README.txt " ]]; then
            fail "$zip holds Gainwright.exe and README.txt, not $contents"
            continue
        fi
        if [[ $(pe_machine "$unpacked/Gainwright.exe") == "$machine" ]]; then
            pass "$zip holds the $flavour Gainwright.exe"
        else
            fail "$zip: Gainwright.exe is not a $flavour program"
        fi
        # Only system DLLs: the C and C++ run times are linked in.
        local imports
        imports=$(x86_64-w64-mingw32-objdump -p "$unpacked/Gainwright.exe" |
            sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
        if [[ $imports =~ ^((kernel32|msvcrt|ole32|user32|winmm)\.dll\ )+$ ]]; then
            pass "$zip: Gainwright.exe imports $imports"
        else
            fail "$zip: Gainwright.exe imports more than system DLLs: $imports"
        fi
        if grep -qv $'\r$' "$unpacked/README.txt"; then
            fail "$zip: README.txt has lines without CR LF"
        fi
    done
}

# ---------------------------------------------------------------------------

for group in "${groups[@]}"; do
    case $group in
    startup) prepare_wine; test_startup ;;
    pulseaudio) prepare_wine; test_pulseaudio ;;
    endpoint) prepare_wine; test_endpoint ;;
    watch) prepare_wine; test_watch ;;
    package) test_package ;;
    esac
done

if ((failures)); then
    echo "run-wine-tests: $failures failed (Wine's messages: $work/wine-stderr.log)"
    exit 1
fi
echo "run-wine-tests: passed"
