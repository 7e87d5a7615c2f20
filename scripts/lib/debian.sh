# The Debian releases that the scripts and the tests know: one row each, and
# the functions that read the table. Sourced by common.sh; sourcing only
# defines. Adding a release is adding its row (and a column, should it bring
# a new fact).
#
#   release    Debian's version number, or testing
#   codename   what debootstrap and the apt sources call it
#   reference  yes for the one release whose root builds the release files
#              (docs/release.md says why it is 12)
#   ci         the release that .ci/run checks in a fresh root beside this
#              one, or -
#   renames    OURS=ITS,...: the packages that it names otherwise than
#              KORVEL_PACKAGES and KORVEL_TEST_PACKAGES do (Debian 13's
#              names); Debian 12's 7zip has no 7z command, its p7zip-full
#              has, which on 13 is a transitional package for 7zip
#   wine gcc binutils 7zip nsis
#              the versions it packages of the tools that the tests meet
#              (the mingw-w64 cross GCC and binutils); - for none: testing
#              has no Wine
#   7z-lists-uninstaller
#              7z lists the uninstaller inside the installer that this
#              release's NSIS makes (7-Zip 25 does not, in one that NSIS 3.10
#              or later made)
#   wine-cpu-clock
#              Wine writes each processor's current clock (~MHz) into the
#              registry afresh at every start
#   ld-idata-read-only
#              the mingw-w64 GNU linker makes the import section read-only
#
# The facts are yes or no, - where the release lacks the tool. wine-run
# gives them to the Windows test programs (korvel_debian_export); scripts ask
# korvel_host_fact.
KORVEL_DEBIAN_TABLE='
release codename reference ci renames         wine gcc binutils 7zip  nsis 7z-lists-uninstaller wine-cpu-clock ld-idata-read-only
12      bookworm yes       13 7zip=p7zip-full 8.0  12  2.40     26.02 3.08 yes                  no             no
13      trixie   no        12 -               10.0 14  2.44     25.01 3.11 no                   yes            yes
testing forky    no        -  -               -    16  2.47     26.05 3.12 yes                  -              yes
'

# Prints COLUMN=VALUE, one a line, for each column of RELEASE's row; fails for
# a release that the table does not hold.
korvel_debian_row() {
    awk -v release="$1" '
        NF == 0 { next }
        !columns { columns = NF; for (i = 1; i <= NF; i++) name[i] = $i; next }
        $1 == release { for (i = 1; i <= columns; i++) print name[i] "=" $i; found = 1 }
        END { exit !found }' <<<"$KORVEL_DEBIAN_TABLE"
}

# COLUMN of RELEASE's row; fails for a release or a column not in the table.
korvel_debian_field() {
    local release=$1 column=$2 row
    row=$(korvel_debian_row "$release") || return 1
    row=$(grep -m1 "^$column=" <<<"$row") || {
        korvel_log "scripts/lib/debian.sh: no column $column"
        return 1
    }
    echo "${row#*=}"
}

# The releases of the table, in its order, on one line.
korvel_debian_releases() {
    awk 'NF && $1 != "release" { printf "%s%s", sep, $1; sep = " " } END { print "" }' \
        <<<"$KORVEL_DEBIAN_TABLE"
}

# The release whose root builds the release files.
korvel_debian_reference() {
    awk 'NF && $1 != "release" && $3 == "yes" { print $1 }' <<<"$KORVEL_DEBIAN_TABLE"
}

korvel_debian_codename() { korvel_debian_field "$1" codename; }

# The releases whose archive has everything the commands need (Wine among it),
# on one line: those the docs support.
korvel_debian_supported() {
    awk 'NF && $1 != "release" && $6 != "-" { printf "%s%s", sep, $1; sep = " " } END { print "" }' \
        <<<"$KORVEL_DEBIAN_TABLE"
}

# The release that CI checks beside RELEASE; empty for none.
korvel_debian_ci_pair() {
    local pair
    pair=$(korvel_debian_field "$1" ci) || return 0
    [ "$pair" = - ] || echo "$pair"
}

# This host's Debian release as the table names it (its row found by the
# code name, since testing has no version number), else its version number;
# and its code name.
korvel_host_codename() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }
korvel_host_debian() {
    local codename release
    codename=$(korvel_host_codename)
    release=$(awk -v codename="$codename" 'NF && $2 == codename { print $1 }' \
        <<<"$KORVEL_DEBIAN_TABLE")
    if [ -n "$codename" ] && [ -n "$release" ]; then
        echo "$release"
    else
        (. /etc/os-release && echo "${VERSION_ID%%.*}")
    fi
}

# A package's name on this host's Debian release.
korvel_package_name() {
    local renames rename
    renames=$(korvel_debian_field "$(korvel_host_debian)" renames 2>/dev/null) || renames=-
    for rename in ${renames//,/ }; do
        [ "${rename%%=*}" = "$1" ] && { echo "${rename#*=}"; return 0; }
    done
    echo "$1"
}

# Whether the fact FACT holds on this host's release: true for yes, false for
# no; says why, and fails with 2, when the table does not say yes or no.
korvel_host_fact() {
    local host value
    host=$(korvel_host_debian)
    if ! korvel_debian_row "$host" >/dev/null; then
        korvel_log "scripts/lib/debian.sh has no row for Debian $host"
        return 2
    fi
    value=$(korvel_debian_field "$host" "$1") || return 2
    case $value in
        yes) return 0 ;;
        no) return 1 ;;
    esac
    korvel_log "scripts/lib/debian.sh gives Debian $host's $1 as $value, not yes or no"
    return 2
}

# Exports this host's row as KORVEL_DEBIAN_<COLUMN> (7z-lists-uninstaller as
# KORVEL_DEBIAN_7Z_LISTS_UNINSTALLER), for the Windows test programs.
korvel_debian_export() {
    local line name
    while IFS= read -r line; do
        name=${line%%=*}
        name=${name//-/_}
        export "KORVEL_DEBIAN_${name^^}=${line#*=}"
    done < <(korvel_debian_row "$(korvel_host_debian)" || true)
}

# The table as docs/testing.md shows it, in Markdown.
korvel_debian_markdown() {
    awk 'NF { line = "|"; for (i = 1; i <= NF; i++) line = line " " $i " |"; print line }
         NF && !rule { line = "|"; for (i = 1; i <= NF; i++) line = line "---|"; print line; rule = 1 }' \
        <<<"$KORVEL_DEBIAN_TABLE"
}
