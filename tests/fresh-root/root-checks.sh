# shellcheck shell=bash
# Sourced by tests/fresh-root/fresh-root-test.sh: how it reads what a
# command in a root left (in_root's $work/TAG.{out,err,status}) and what a
# root holds. Needs $work and in_root DIR SECONDS TAG COMMAND.

status_of() { cat "$work/$1.status"; }
# The listing of a run that found no device: the header the demo listing
# begins with, and no device.
lists_no_device() { # OUTPUT
    [[ $(head -n 1 "$1") == "$(head -n 1 "$work/expected-listing.out")" ]] &&
        ! grep -q '^\[mixer:' "$1"
}
# Shows the end of a failed step's standard error under its FAIL line.
succeeded() { # TAG
    [[ $(status_of "$1") == 0 ]] && return 0
    echo "  $1: exit status $(status_of "$1"); the end of its standard error:"
    tail -n 20 "$work/$1.err" | sed 's/^/  | /'
    return 1
}
# The packages in the root DIR, one a line, sorted, into $work/TAG.list:
# WHICH is "installed" (dpkg's database) or "manual" (those apt marks as
# installed by hand). Fails, and says why, when the query in the root fails.
packages_in() { # DIR TAG WHICH
    local command
    case $3 in
    installed) command="dpkg-query -W -f='\${Package} \${Status}\n'" ;;
    manual) command="apt-mark showmanual" ;;
    esac
    in_root "$1" 60 "$2" "$command"
    succeeded "$2" || return 1
    if [[ $3 == installed ]]; then
        sed -n 's/ install ok installed$//p' "$work/$2.out"
    else
        cat "$work/$2.out"
    fi | sort -u >"$work/$2.list"
    # An empty answer is no answer: a root always holds packages.
    [[ -s $work/$2.list ]] || { echo "  $2: the query listed no package"; return 1; }
}
# Those of the PACKAGEs that the list TAG holds, on one line.
among() { # TAG PACKAGE...
    local tag=$1
    shift
    printf '%s\n' "$@" | sort -u | comm -12 - "$work/$tag.list" | paste -sd ' '
}

