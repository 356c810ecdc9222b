#!/usr/bin/env bash
# The Wine session of the end-to-end tests against the Windows exe (CTest
# label wine-e2e), made once for the whole group:
#
#   wine-session.sh start EXE   makes the Wine prefix (once: it is kept) and
#                               starts the one wineserver every run shares
#   wine-session.sh stop EXE    stops that wineserver
#
# The prefix is WINEPREFIX when it is set, else wine-e2e/prefix beside EXE,
# as tests/support/Program.cpp finds it. Wine's messages go to
# wine-session.log beside the prefix.
# Exit status: 0 done, 1 failed, 77 skipped (no Wine or no exe, outside CI
# only: under CI these are failures).
set -uo pipefail

if (($# != 2)) || [[ $1 != start && $1 != stop ]]; then
    echo "usage: wine-session.sh start|stop EXE" >&2
    exit 2
fi
action=$1
exe=$(realpath -m "$2")
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-prefix.sh"
wine_environment "${WINEPREFIX:-$(dirname "$exe")/wine-e2e/prefix}"
log=$(dirname "$WINEPREFIX")/wine-session.log

if [[ $action == stop ]]; then
    if server=$(wine_server_path); then
        "$server" -k >/dev/null 2>&1
    fi
    exit 0
fi

# Missing pieces fail under CI and skip the group elsewhere.
wine_require wine-session
[[ -f $exe ]] || wine_missing wine-session "no exe at $exe (scripts/ci-windows.sh builds build-win64/Gainwright.exe)"
# Wine's audio driver is left as Wine chooses it.
wine_prefix_ready wine-session "$log" || exit 1

# Without a server that stays, a run whose predecessor ended more than a few
# seconds ago starts a new one. This one serves every run of the group until
# "stop", and ends by itself ten minutes after the last run should "stop"
# never come.
if ! "$WINESERVER" -p600 </dev/null >>"$log" 2>&1; then
    echo "wine-session: wineserver did not start, see $log" >&2
    exit 1
fi
echo "wine-session: prefix $WINEPREFIX, wineserver running"
