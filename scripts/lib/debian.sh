# shellcheck shell=bash
# The Debian releases that the scripts and the tests know: one row each, and
# the functions that read the table; then the Debian roots made of them
# (fresh-check.sh, the reference environment of release.sh). Sourced by
# common.sh; sourcing only defines. Adding a release is adding its row (and a
# column, should it bring a new fact).
#
#   release    Debian's version number, or testing
#   codename   what mmdebstrap and the apt sources call it
#   reference  yes for the one release whose root builds the release files
#              (docs/release.md says why it is 12)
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
release codename reference renames         wine gcc binutils 7zip  nsis 7z-lists-uninstaller wine-cpu-clock ld-idata-read-only
12      bookworm yes       7zip=p7zip-full 8.0  12  2.40     26.02 3.08 yes                  no             no
13      trixie   no        -               10.0 14  2.44     25.01 3.11 no                   yes            yes
testing forky    no        -               -    16  2.47     26.05 3.12 yes                  -              yes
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
# on one line: those the docs support, and CI checks.
korvel_debian_supported() {
    local release
    for release in $(korvel_debian_releases); do
        [ "$(korvel_debian_field "$release" wine)" = - ] || printf '%s\n' "$release"
    done | paste -sd ' '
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

# ------------------------------------------------------------ Debian roots
#
# A minbase root of a Debian release made by mmdebstrap, and programs run in
# it by bubblewrap. Both work in namespaces of their own: nothing is mounted
# where the host sees it, and whatever runs in a root ends with the command
# that started it, SIGKILL included. A root is a folder, and only that.

# Where a root fetches its packages: Debian's archive and its security
# archive, written here, never taken from the host (whose sources may lack a
# suite). Only the host's proxy settings are kept. A copy of them at a past
# state (Debian's snapshot archive) can be named instead: apt checks it
# against Debian's keys all the same.
korvel_debian_archive_given=${KORVEL_DEBIAN_ARCHIVE:+yes}${KORVEL_DEBIAN_SECURITY:+yes}
KORVEL_DEBIAN_ARCHIVE=${KORVEL_DEBIAN_ARCHIVE:-http://deb.debian.org/debian}
KORVEL_DEBIAN_SECURITY=${KORVEL_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
# The keys that sign Debian's archive (debian-archive-keyring, which apt
# depends on).
KORVEL_DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# The suites of Debian VERSION, "ARCHIVE SUITE" a line: the release, its
# updates and its security suite; testing has only its own.
korvel_debian_suites() {
    local codename
    codename=$(korvel_debian_codename "$1") || return 1
    echo "$KORVEL_DEBIAN_ARCHIVE $codename"
    [ "$1" = testing ] && return 0
    echo "$KORVEL_DEBIAN_ARCHIVE $codename-updates"
    echo "$KORVEL_DEBIAN_SECURITY $codename-security"
}

# The apt sources of Debian VERSION, one deb line a suite, each checked
# against Debian's keys; with ARCHIVE and SECURITY, the same suites from
# copies of the two archives (a folder of saved packages).
korvel_debian_sources() {
    local version=$1 archive=${2:-$KORVEL_DEBIAN_ARCHIVE} security=${3:-$KORVEL_DEBIAN_SECURITY}
    local uri suite lines
    lines=$(korvel_debian_suites "$version") || return 1
    while read -r uri suite; do
        case $uri in
            "$KORVEL_DEBIAN_ARCHIVE") uri=$archive ;;
            "$KORVEL_DEBIAN_SECURITY") uri=$security ;;
        esac
        echo "deb [signed-by=$KORVEL_DEBIAN_KEYRING] $uri $suite main"
    done <<<"$lines"
}

# The host's proxy settings for apt, as mmdebstrap options, one a line; and
# for an archive of a past state, whose InRelease files are out of date,
# their signatures alone vouching for them.
korvel_debian_fetch_options() {
    apt-config dump 2>/dev/null | grep -E '^Acquire::[a-z]+::Proxy(::[^ ]+)? ' |
        sed 's/^/--aptopt=/' || true
    [ -z "$korvel_debian_archive_given" ] ||
        echo '--aptopt=Acquire::Check-Valid-Until "false"'
    return 0
}

# Makes DIR, which must not be there, a minbase root of the Debian suite
# SUITE with git and ca-certificates, by mmdebstrap from the apt sources
# SOURCES (deb lines), given after --, with mmdebstrap's OPTIONS besides. Its
# output goes to DIR.log; korvel_root_failed shows its end.
#
#   korvel_root_make DIR SUITE [OPTION...] -- SOURCE...
korvel_root_make() {
    local dir=$1 suite=$2 options=() fetch=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    readarray -t fetch < <(korvel_debian_fetch_options)
    mkdir -p "$(dirname "$dir")" || return 1
    # unshare: its mounts are in a namespace of its own, so that a killed
    # mmdebstrap leaves a folder and nothing mounted. /usr merged as
    # debootstrap and the installer do it, whichever mmdebstrap runs (without
    # the hook, that of Debian 12 installs usrmerge in its place).
    mmdebstrap --mode=unshare --variant=minbase --include=git,ca-certificates \
        --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr "${fetch[@]}" "${options[@]}" \
        "$suite" "$dir" "$@" >"$dir.log" 2>&1
}

# Says that mmdebstrap could not make the root DIR, with the end of its output.
korvel_root_failed() {
    tail -n 20 "$1.log" >&2
    korvel_log "mmdebstrap could not make $1 (its output above, also in $1.log)"
}

# The command that runs a program in the root ROOT, as KORVEL_SANDBOX: the
# root read-only (MODE ro) or not (rw), with a /dev, a /proc and a /tmp in
# memory of its own, in a process namespace of its own, and with an empty
# environment. Everything in it is killed when the command that started it
# ends, however that ends. OPTIONS go to bwrap besides (binds, the network).
KORVEL_SANDBOX=()
korvel_sandbox() {
    local root=$1 mode=$2 bind=--ro-bind
    shift 2
    [ "$mode" = rw ] && bind=--bind
    KORVEL_SANDBOX=(bwrap --die-with-parent --unshare-pid "$bind" "$root" / --dev /dev
        --proc /proc --perms 1777 --tmpfs /tmp --clearenv --setenv HOME /root
        --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@")
}

# Runs COMMAND (a shell command line) in ROOT, in the folder DIR, as
# korvel_sandbox does with MODE and OPTIONS.
korvel_root_run() {
    local root=$1 mode=$2 dir=$3 command=$4
    shift 4
    korvel_sandbox "$root" "$mode" "$@"
    "${KORVEL_SANDBOX[@]}" --chdir "$dir" /bin/bash -c "$command" </dev/null
}

# The mount points at or under DIR, innermost (last mounted) first.
korvel_root_mounts() {
    local dir at
    dir=$(realpath -m "$1")
    while read -r _ _ _ _ at _; do
        at=$(printf '%b' "$at")
        if [ "$at" = "$dir" ] || [[ $at == "$dir"/* ]]; then printf '%s\n' "$at"; fi
    done </proc/self/mountinfo | tac
}

# Removes the root ROOT; never while something is mounted inside it (which
# nothing of ours does), and never beyond its own file system.
korvel_root_remove() {
    local root=$1 mounts
    [ -e "$root" ] || return 0
    mounts=$(korvel_root_mounts "$root")
    if [ -n "$mounts" ]; then
        korvel_log "not removing $root: something is mounted inside it:" "$(xargs <<<"$mounts")"
        return 1
    fi
    rm -rf --one-file-system "$root"
}
