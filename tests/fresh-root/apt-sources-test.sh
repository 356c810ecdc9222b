#!/usr/bin/env bash
# Checks apt_archive_lines (scripts/lib/apt-sources.sh), which gives, as apt
# reads the sources, the archive a fresh root is built from: a table of
# sources directories, each with the lines it must give for bookworm.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/apt-sources.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# expect NAME EXPECTED: the lines for bookworm from the sources files made
# for case NAME (file NAME FILE below)
expect() {
    local name=$1 expected=$2 actual
    actual=$(apt_archive_lines bookworm "$scratch/$name")
    if [[ $actual == "$expected" ]]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
        failures=$((failures + 1))
    fi
}
# A sources file of case CASE, its text from standard input.
file() { # CASE NAME
    mkdir -p "$scratch/$1"
    cat >"$scratch/$1/$2"
}


# One-line entries: apt leaves out the options, comments and source
# entries; other releases and other repositories' suites are left out here;
# a suite's components are one line, in their order, however many
# architectures apt fetches them for.
file one-line one-line.list <<'EOF'
# deb http://archive.example/debian bookworm main
deb http://archive.example/debian bookworm main contrib   # a comment at the end
deb-src http://archive.example/debian bookworm main
  deb [arch=amd64,i386 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.example/debian bookworm-updates main
deb http://archive.example/debian trixie main
deb http://vendor.example/apt nodistro main
deb	http://security.example/debian-security	bookworm-security	main
EOF
expect one-line "$(printf '%s\n' \
    'deb http://archive.example/debian/ bookworm main contrib' \
    'deb http://archive.example/debian/ bookworm-updates main' \
    'deb http://security.example/debian-security/ bookworm-security main')"

# deb822: every URI with every suite; source-only and disabled stanzas are
# no archives.
file deb822 deb822.sources <<'EOF'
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

types: deb
uris: http://security.example/debian-security
suites: bookworm-security
components: main
EOF
expect deb822 "$(printf '%s\n' \
    'deb http://one.example/debian/ bookworm main non-free-firmware' \
    'deb http://one.example/debian/ bookworm-updates main non-free-firmware' \
    'deb http://two.example/debian/ bookworm main non-free-firmware' \
    'deb http://two.example/debian/ bookworm-updates main non-free-firmware' \
    'deb http://security.example/debian-security/ bookworm-security main')"

# Several files, in apt's order; a release whose name only begins with the
# codename is another release.
file several first.sources <<'EOF'
Types: deb
URIs: http://first.example/debian
Suites: bookworm bookwormish
Components: main
EOF
file several second.list <<'EOF'
deb http://second.example/debian bookworm-backports main
EOF
expect several "$(printf '%s\n' \
    'deb http://first.example/debian/ bookworm main' \
    'deb http://second.example/debian/ bookworm-backports main')"

file none other.list <<'EOF'
deb http://archive.example/debian trixie main
EOF
expect none ""

[[ $failures -eq 0 ]] || exit 1
