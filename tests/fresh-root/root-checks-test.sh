#!/usr/bin/env bash
# Checks tests/fresh-root/root-checks.sh, how the fresh-root stage reads a
# root: a query that fails or answers nothing fails its check, whatever it
# printed; a listing with no device needs the listing's header. The
# commands in the root are played by in_root below, which answers each
# query as the table says.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tests/fresh-root/root-checks.sh"

# The answer of the next command in the root.
answer_status=0
answer_out=
in_root() { # DIR SECONDS TAG COMMAND
    printf '%s' "$answer_out" >"$work/$3.out"
    echo "query failed" >"$work/$3.err"
    echo "$answer_status" >"$work/$3.status"
}

failures=0
result() { # NAME PROBLEM (empty: none)
    if [[ -z $2 ]]; then echo "PASS: $1"; else
        echo "FAIL: $1: $2"
        failures=$((failures + 1))
    fi
}

# packages_in: name | WHICH | status | output | the list, or "fails".
while IFS='|' read -r name which answer_status answer_out want; do
    answer_out=$(printf '%b' "$answer_out")
    want=$(printf '%b' "$want")
    problem=
    if packages_in /nowhere tag "$which" >/dev/null; then
        if [[ $want == fails ]]; then
            problem="passed"
        elif [[ $(cat "$work/tag.list") != "$want" ]]; then
            problem="listed $(paste -sd ' ' "$work/tag.list")"
        fi
    elif [[ $want != fails ]]; then
        problem="failed"
    fi
    result "packages_in: $name" "$problem"
done <<'EOF'
a failed query, though it printed packages|installed|1|libc6 install ok installed\n|fails
a failed query that printed nothing|manual|100||fails
no answer: a root always holds packages|installed|0||fails
only removed packages: no answer either|installed|0|x deinstall ok config-files\n|fails
the installed packages, sorted; the removed left out|installed|0|b install ok installed\nx deinstall ok config-files\na install ok installed\n|a\nb
those marked by hand, sorted|manual|0|make\ncmake\n|cmake\nmake
EOF

# lists_no_device: name | the output | passes or fails.
printf 'Gainwright - header\r\n----\r\n[mixer:0] Demo\r\n' >"$work/expected-listing.out"
while IFS='|' read -r name output want; do
    printf '%b' "$output" >"$work/output"
    got=fails
    if lists_no_device "$work/output"; then got=passes; fi
    result "lists_no_device: $name" "$([[ $got == "$want" ]] || echo "$got")"
done <<'EOF'
empty output: no listing at all||fails
the header alone|Gainwright - header\r\n----\r\n|passes
a device|Gainwright - header\r\n----\r\n[mixer:0] Card\r\n|fails
an error line, no header|Error - something\r\n|fails
EOF

[[ $failures -eq 0 ]] || exit 1
