# shellcheck shell=bash
# Sourced by the scripts that run a long command which must not outlive them
# (QEMU, the work in a chroot).
#
#   bounded SECONDS COMMAND...
#       runs COMMAND, its standard input /dev/null, under timeout (SIGTERM
#       after SECONDS, SIGKILL 10 s later) and returns its status (124 when
#       it timed out). The script waits for it in the background, so that a
#       signal to the script is handled at once, not when COMMAND ends: from
#       the first call on, SIGINT, SIGTERM and SIGHUP stop the running
#       COMMAND and end the script (status 130, 143, 129; its EXIT trap
#       runs). Should the script be killed outright, the kernel ends timeout
#       and COMMAND too (their parent-death signal). What COMMAND starts in
#       turn is its own to stop: run it under `unshare --pid --fork
#       --kill-child` when it leaves processes behind.

bounded_child=

bounded_stop() { # STATUS
    local i
    trap - INT TERM HUP
    if [[ -n $bounded_child ]]; then
        # timeout passes the signal on to COMMAND.
        kill -TERM "$bounded_child" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            kill -0 "$bounded_child" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$bounded_child" 2>/dev/null || true
        wait "$bounded_child" 2>/dev/null || true
    fi
    exit "$1"
}

bounded() { # SECONDS COMMAND...
    local seconds=$1 status=0
    shift
    trap 'bounded_stop 130' INT
    trap 'bounded_stop 143' TERM
    trap 'bounded_stop 129' HUP
    setpriv --pdeathsig KILL timeout -k 10 "$seconds" setpriv --pdeathsig KILL "$@" </dev/null &
    bounded_child=$!
    wait "$bounded_child" || status=$?
    bounded_child=
    return "$status"
}
