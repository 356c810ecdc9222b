# shellcheck shell=bash
# Sourced by the scripts that name a release: the program's version is the
# one in the top-level CMakeLists.txt, read in this one place.
#
#   gainwright_version [ROOT]   prints the version of the sources at ROOT
#                               (default: this checkout); fails when there
#                               is none
#   gainwright_deb [ROOT]       prints the path of the Debian package
#                               scripts/package-deb.sh makes of them:
#                               ROOT/dist/gainwright_<version>_<arch>.deb

gainwright_version() {
    local root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
    local version
    version=$(sed -n 's/^project(Gainwright VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
    if [[ -z $version ]]; then
        echo "no version found in $root/CMakeLists.txt" >&2
        return 1
    fi
    echo "$version"
}

gainwright_deb() {
    local root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
    local version
    version=$(gainwright_version "$root") || return 1
    echo "$root/dist/gainwright_${version}_$(dpkg --print-architecture).deb"
}
