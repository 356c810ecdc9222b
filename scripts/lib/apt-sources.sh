# shellcheck shell=bash
# Sourced by the scripts that build a Debian root from the archive this
# machine's apt uses, so that no archive's name is written anywhere.
#
#   apt_archive_lines CODENAME [SOURCES_DIR]
#       prints one "deb URI SUITE COMPONENT..." line for each archive and
#       suite of this machine's apt sources (with SOURCES_DIR: of the .list
#       and .sources files there alone) whose suite is the release CODENAME
#       or one of its own (CODENAME-updates, CODENAME-security...), in apt's
#       order. apt itself reads the sources (apt-get indextargets): source
#       entries, disabled ones and options are no archives to it. Prints
#       nothing when there is no such entry; fails when apt cannot read the
#       sources.

apt_archive_lines() { # CODENAME [SOURCES_DIR]
    local codename=$1 targets options=()
    if [[ -n ${2:-} ]]; then
        options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$2")
    fi
    # Without the Release files' details: the package lists need not be
    # there.
    targets=$(apt-get "${options[@]}" indextargets --no-release-info \
        --format '$(TARGET_OF) $(IDENTIFIER) $(REPO_URI) $(RELEASE) $(COMPONENT)') || return 1
    # apt names each component of each suite once for each architecture and
    # index (one line each): joined here into one line for each archive and
    # suite, the form mmdebstrap takes, which apt has no format for.
    awk -v codename="$codename" '
        $1 != "deb" || $2 != "Packages" { next }
        $4 != codename && index($4, codename "-") != 1 { next }
        {
            key = $3 " " $4
            if (!(key in components)) { order[++n] = key; components[key] = "" }
            if (!((key, $5) in seen)) { seen[key, $5]; components[key] = components[key] " " $5 }
        }
        END { for (i = 1; i <= n; i++) print "deb " order[i] components[order[i]] }
    ' <<<"$targets"
}
