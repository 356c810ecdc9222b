# shellcheck shell=bash
# Sourced by the scripts that need a PulseAudio server of their own: one
# that no other program on the machine sees, and that sees nothing of the
# user's sound set-up.
#
#   private_pulse_environment DIR
#       makes DIR/runtime (the server's socket) and DIR/home, and a client
#       configuration that never starts a server on its own; sets the array
#       PRIVATE_PULSE_ENV to the variables (NAME=VALUE) that point a client
#       at that server (HOME, XDG_RUNTIME_DIR, PULSE_*), without exporting
#       them, for "env" or an explicit environment
#   private_pulse_start DIR [PULSEAUDIO ARGUMENT...]
#       the same, then exports those variables and starts pulseaudio in the
#       foreground of a background job (its PID in PRIVATE_PULSE_PID, its
#       messages in DIR/pulseaudio.log) with the native protocol on that
#       socket and the arguments given (e.g. -L "module-null-sink ..."),
#       and waits until pactl reaches it; fails, server stopped, when it
#       does not within 10 s
#   private_pulse_stop
#       stops that server by its PID (SIGTERM, SIGKILL if it lingers);
#       does nothing when none runs. Call it from the caller's EXIT trap,
#       so that the server goes whichever way the script ends: first there,
#       or after commands that cannot fail (under set -e a trap ends at its
#       first failing command).
#
# Needs pulseaudio and pactl (scripts/install-deps.sh pulse).

PRIVATE_PULSE_ENV=()
PRIVATE_PULSE_PID=

private_pulse_environment() { # DIR
    local dir
    dir=$(realpath -m "${1:?private_pulse_environment needs a directory}")
    rm -rf "${dir:?}/runtime" "${dir:?}/home"
    mkdir -p "$dir/runtime/pulse" "$dir/home"
    # Servers and clients refuse a runtime directory that others may enter.
    chmod 700 "$dir/runtime" "$dir/runtime/pulse"
    printf 'autospawn = no\n' >"$dir/client.conf"
    # Unix sockets have room for 107 bytes of path.
    if ((${#dir} + 21 > 107)); then
        echo "private-pulse: $dir is too long a path for the server's socket" >&2
        return 1
    fi
    PRIVATE_PULSE_ENV=(
        "HOME=$dir/home"
        "XDG_RUNTIME_DIR=$dir/runtime"
        "PULSE_RUNTIME_PATH=$dir/runtime/pulse"
        "PULSE_SERVER=unix:$dir/runtime/pulse/native"
        "PULSE_CLIENTCONFIG=$dir/client.conf"
    )
}

private_pulse_start() { # DIR [PULSEAUDIO ARGUMENT...]
    local dir
    dir=$(realpath -m "${1:?private_pulse_start needs a directory}")
    shift
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "private-pulse: pulseaudio and pactl are needed (scripts/install-deps.sh pulse)" >&2
        return 1
    fi
    private_pulse_stop
    private_pulse_environment "$dir" || return 1
    export "${PRIVATE_PULSE_ENV[@]}"
    # The user's own settings and cookie stay out of it.
    unset PULSE_COOKIE PULSE_SINK PULSE_SOURCE XDG_CONFIG_HOME
    # Every sink takes a few file descriptors: the default 256 holds only
    # some 60 sinks.
    mkdir -p "$dir/home/.config/pulse"
    printf 'rlimit-nofile = 4096\n' >"$dir/home/.config/pulse/daemon.conf"
    # Root may run a per-user server: it only warns.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --realtime=no --high-priority=no --log-target=stderr \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/pulse/native" \
        "$@" </dev/null >"$dir/pulseaudio.log" 2>&1 &
    PRIVATE_PULSE_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        pactl info >/dev/null 2>&1 && return 0
        kill -0 "$PRIVATE_PULSE_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "private-pulse: PulseAudio did not start, see $dir/pulseaudio.log" >&2
    private_pulse_stop
    return 1
}

private_pulse_stop() {
    local pid=$PRIVATE_PULSE_PID
    PRIVATE_PULSE_PID=
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
