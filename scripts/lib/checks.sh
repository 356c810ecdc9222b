# shellcheck shell=bash
# Sourced by the test scripts that report each check on a line of its own.
#
#   pass TEXT                 prints "PASS: TEXT"
#   fail TEXT                 prints "FAIL: TEXT" and counts it in $failures
#   check TEXT COMMAND...     runs COMMAND: pass TEXT when it succeeds, else
#                             fail TEXT

failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() { # TEXT COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
