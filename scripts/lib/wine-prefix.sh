# shellcheck shell=bash
# Sourced by the scripts that run the Windows program under Wine: the one
# way this project sets Wine up.
#
#   wine_environment PREFIX      exports WINEPREFIX=PREFIX and the settings
#                                every run uses (64-bit, Wine's messages
#                                off, no Mono or Gecko, no display)
#   wine_server_path             prints the path of wineserver; fails
#                                when there is none
#   wine_require WHO             makes sure wine and wineserver are there
#                                and sets WINESERVER to the latter
#   wine_missing WHO TEXT        a missing piece: exits 1 under CI (CI set),
#                                else prints "SKIPPED: TEXT" and exits 77
#   wine_prefix_ready WHO LOG [AUDIO]
#                                makes the prefix once (it is kept, marked
#                                ready), Wine's messages appended to LOG;
#                                AUDIO fixes Wine's audio driver (e.g.
#                                pulse), else Wine picks one at each start
#
# The prefix path and the settings match those tests/support/Program.cpp
# gives each run, so that a prefix made here serves those runs as it is.

wine_environment() { # PREFIX
    export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
    # No Mono or Gecko set-up in a new prefix: the programs need neither.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
}

wine_missing() { # WHO TEXT
    if [[ -n ${CI:-} ]]; then
        echo "$1: $2 (required under CI)" >&2
        exit 1
    fi
    echo "SKIPPED: $2"
    exit 77
}

wine_server_path() {
    # Some Wine packages keep wineserver out of PATH.
    local candidate
    for candidate in "$(command -v wineserver)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        if [[ -n $candidate && -x $candidate ]]; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

WINESERVER=
wine_require() { # WHO
    command -v wine >/dev/null || wine_missing "$1" "wine is not installed: the Windows program was not run"
    WINESERVER=$(wine_server_path) ||
        wine_missing "$1" "wineserver is not installed: the Windows program was not run"
}

wine_prefix_ready() { # WHO LOG [AUDIO]
    local who=$1 log=$2 audio=${3:-}
    [[ -f $WINEPREFIX/.gainwright-ready ]] && return 0
    echo "$who: creating the Wine prefix $WINEPREFIX (slow once)"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")" "$(dirname "$log")"
    if ! wine wineboot -i >>"$log" 2>&1; then
        echo "$who: wineboot failed, see $log" >&2
        return 1
    fi
    if [[ -n $audio ]] &&
        ! wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "$audio" /f >>"$log" 2>&1; then
        echo "$who: Wine's audio driver could not be set to $audio, see $log" >&2
        return 1
    fi
    # The prefix is complete once the server has written it out and ended.
    if ! "${WINESERVER:-wineserver}" -w; then
        echo "$who: wineserver did not end after wineboot, see $log" >&2
        return 1
    fi
    touch "$WINEPREFIX/.gainwright-ready"
}
