# shellcheck shell=bash
# Sourced by the scripts that build a Debian root from the archive this
# machine's apt uses, so that no archive's name is written anywhere.
#
#   apt_archive_lines CODENAME [FILE...]
#       prints one "deb URI SUITE COMPONENT..." line for each archive entry
#       of the apt sources FILEs (default: this machine's sources.list and
#       sources.list.d/*.list and *.sources) whose suite is the release
#       CODENAME or one of its own (CODENAME-updates, CODENAME-security...),
#       in their order. Reads one-line .list files and deb822 .sources files
#       (by the name's ending); leaves out source entries, disabled entries
#       (Enabled: no), other suites, and the options ([signed-by=...],
#       Signed-By:). Prints nothing when there is no such entry.

apt_archive_lines() { # CODENAME [FILE...]
    local codename=$1
    shift
    local files=("$@") file
    if [[ $# -eq 0 ]]; then
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
            [[ -f $file ]] && files+=("$file")
        done
    fi
    [[ ${#files[@]} -gt 0 ]] || return 0
    awk -v codename="$codename" '
        function ours(suite) { return suite == codename || index(suite, codename "-") == 1 }
        function emit(uris, suites, components,   u, s, nu, ns, uri, suite) {
            nu = split(uris, uri, /[ \t]+/)
            ns = split(suites, suite, /[ \t]+/)
            for (u = 1; u <= nu; u++)
                for (s = 1; s <= ns; s++)
                    if (uri[u] != "" && ours(suite[s])) print "deb " uri[u] " " suite[s] " " components
        }
        # The deb822 stanza read so far, emitted at its end.
        function flush() {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") emit(uris, suites, components)
            types = uris = suites = components = enabled = ""
        }
        FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
        !deb822 {
            line = $0
            sub(/#.*/, "", line)
            if (line !~ /^[ \t]*deb[ \t]/) next
            sub(/\[[^]]*\]/, "", line)
            sub(/^[ \t]+/, "", line)
            n = split(line, field, /[ \t]+/)
            components = ""
            for (i = 4; i <= n; i++) if (field[i] != "") components = components (components == "" ? "" : " ") field[i]
            emit(field[2], field[3], components)
            next
        }
        /^[ \t]*$/ { flush(); next }
        # Comments, and the continuation lines of a field (an inline key).
        /^[ \t#]/ { next }
        {
            key = tolower($0); sub(/:.*/, "", key)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "components") components = value
            else if (key == "enabled") enabled = value
        }
        END { flush() }
    ' "${files[@]}"
}
