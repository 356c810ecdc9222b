#!/usr/bin/env bash
# Checks apt_archive_lines (scripts/lib/apt-sources.sh), which reads the
# archive a fresh root is built from out of this machine's apt sources: a
# table of sources files, each with the lines it must give for bookworm.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# expect NAME EXPECTED FILE...: the lines for bookworm from the FILEs
expect() {
    local name=$1 expected=$2 actual
    shift 2
    actual=$(apt_archive_lines bookworm "$@")
    if [[ $actual == "$expected" ]]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
        failures=$((failures + 1))
    fi
}
# A sources file in the scratch directory, its text from standard input.
file() { # NAME
    cat >"$scratch/$1"
    echo "$scratch/$1"
}

# One-line entries: options and comments go, source entries, other releases
# and other repositories' suites are left out, several components stay.
expect "one-line .list" "$(printf '%s\n' \
    'deb http://archive.example/debian bookworm main contrib' \
    'deb http://archive.example/debian bookworm-updates main' \
    'deb http://security.example/debian-security bookworm-security main')" \
    "$(file one-line.list <<'EOF'
# deb http://archive.example/debian bookworm main
deb http://archive.example/debian bookworm main contrib   # a comment at the end
deb-src http://archive.example/debian bookworm main
  deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.example/debian bookworm-updates main
deb http://archive.example/debian trixie main
deb http://vendor.example/apt nodistro main
deb	http://security.example/debian-security	bookworm-security	main
EOF
)"

# deb822: every URI with every suite; a key's case does not matter;
# source-only and disabled stanzas are left out; a Signed-By key block's
# continuation lines (with colons and " ." lines) are no fields; the last
# stanza needs no blank line after it.
expect "deb822 .sources" "$(printf '%s\n' \
    'deb http://one.example/debian bookworm main non-free-firmware' \
    'deb http://one.example/debian bookworm-updates main non-free-firmware' \
    'deb http://two.example/debian bookworm main non-free-firmware' \
    'deb http://two.example/debian bookworm-updates main non-free-firmware' \
    'deb http://security.example/debian-security bookworm-security main')" \
    "$(file deb822.sources <<'EOF'
# The main archive.
Types: deb deb-src
URIs: http://one.example/debian http://two.example/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://vendor.example/apt
Suites: nodistro
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 URIs: http://key.example/not-a-field
 .
 mQINBGR
 -----END PGP PUBLIC KEY BLOCK-----

types: deb
# A comment inside the stanza.
uris: http://security.example/debian-security
suites: bookworm-security
components: main
EOF
)"

# Several files, in their order; a .sources stanza that ends at its file's
# end is not run into the next file; a release whose name only begins with
# the codename is another release.
expect "files in order, no stanza across files" "$(printf '%s\n' \
    'deb http://first.example/debian bookworm main' \
    'deb http://second.example/debian bookworm-backports main')" \
    "$(file first.sources <<'EOF'
Types: deb
URIs: http://first.example/debian
Suites: bookworm bookwormish
Components: main
EOF
)" "$(file second.list <<'EOF'
deb http://second.example/debian bookworm-backports main
EOF
)"

expect "no entry for the release: nothing" "" "$(file other.list <<'EOF'
deb http://archive.example/debian trixie main
EOF
)"

[[ $failures -eq 0 ]] || exit 1
