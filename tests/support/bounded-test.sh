#!/usr/bin/env bash
# Checks scripts/lib/bounded.sh, which runs QEMU and the fresh roots' work:
# however the script that runs a command ends (a signal it handles, SIGKILL,
# the time limit), the command ends too, and the script's status and EXIT
# trap say how.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The script under test: runs a long command bounded by SECONDS, the
# command's PID in $scratch/pid; its EXIT trap leaves $scratch/exited.
cat >"$scratch/runner.sh" <<EOF
source "$root/scripts/lib/bounded.sh"
trap 'touch "$scratch/exited"' EXIT
bounded "\$1" bash -c 'echo \$\$ >"$scratch/pid"; exec sleep 300'
EOF

failures=0
# gone PID: whether the process ends within 5 s (a child of this script's
# counts as gone once it has ended, waited for or not).
gone() {
    local i
    for ((i = 0; i < 50; i++)); do
        [[ -e /proc/$1 && $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) != Z ]] || return 0
        sleep 0.1
    done
    return 1
}

# case NAME SIGNAL SECONDS STATUS EXIT_TRAP: the runner, bounded by SECONDS,
# sent SIGNAL (none: left to its bound) once its command runs, ends with
# STATUS, runs its EXIT trap or not, and its command is gone.
case_() {
    local name=$1 signal=$2 seconds=$3 want_status=$4 want_trap=$5 status=0 i
    rm -f "$scratch/pid" "$scratch/exited"
    # A background job of a script starts with SIGINT ignored: given back.
    env --default-signal=INT bash "$scratch/runner.sh" "$seconds" &
    local runner=$!
    for ((i = 0; i < 100; i++)); do
        [[ -s $scratch/pid ]] && break
        sleep 0.1
    done
    local command
    command=$(cat "$scratch/pid")
    local problems=()
    if [[ $signal != none ]]; then kill -"$signal" "$runner"; fi
    # At once, not when the command ends (its bound, given, is 60 s).
    if ! gone "$runner"; then
        problems+=("the runner did not end within 5 s")
        kill -KILL "$runner"
    fi
    wait "$runner" || status=$?
    ((status == want_status)) || problems+=("status $status, not $want_status")
    if [[ -e $scratch/exited ]]; then
        [[ $want_trap == yes ]] || problems+=("the EXIT trap ran")
    else
        [[ $want_trap == no ]] || problems+=("no EXIT trap")
    fi
    gone "$command" || problems+=("the command still runs")
    if ((${#problems[@]} == 0)); then
        echo "PASS: $name"
    else
        echo "FAIL: $name: ${problems[*]}"
        kill -KILL "$command" 2>/dev/null || true
        failures=$((failures + 1))
    fi
}

# Ctrl-C, a stop, a closed terminal: handled at once, the command stopped.
case_ "SIGINT" INT 60 130 yes
case_ "SIGTERM" TERM 60 143 yes
case_ "SIGHUP" HUP 60 129 yes
# Killed outright: nothing runs in the script, the kernel ends the command.
case_ "SIGKILL" KILL 60 137 no
# Its bound: timeout's status, and the script goes on.
case_ "the time limit" none 1 124 yes

[[ $failures -eq 0 ]] || exit 1
