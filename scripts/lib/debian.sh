# shellcheck shell=bash
# The Debian releases that the scripts and the tests know: one row each, and
# the functions that read the table; then the Debian roots made of them
# (fresh-check.sh, the reference environment of release.sh). Sourced by
# common.sh; sourcing only defines. Adding a release is adding its row (and a
# column, should it bring a new fact).
#
#   release    Debian's version number, or testing
#   codename   what debootstrap and the apt sources call it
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
# A minbase root of a Debian release made once by debootstrap, copied for
# each use, and the programs run inside it. Every mount a root gets is found
# again from /proc, so that a root left by a killed run can be released too,
# and no root is removed while anything is mounted inside it.

# The host's Debian archive, so that a root fetches from where the host does:
# the first deb822 stanza, or sources.list line, for the host's own release.
korvel_debian_mirror() {
    local host f
    host=$(korvel_host_codename)
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v host="$host" '/^$/ { if (suite && uri) exit; suite = uri = "" }
                 /^URIs:/ { uri = $2 }
                 /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == host) suite = 1 }
                 END { if (suite && uri) print uri }' "$f"
        done
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v host="$host" '$1 == "deb" && $3 == host { print $2 }' || true
    } | awk 'NR == 1'
}

# A minbase root of Debian VERSION with git, made once by debootstrap into DIR
# and kept; a root left half-made is made again.
korvel_debian_base() {
    local version=$1 dir=$2 codename uri script
    codename=$(korvel_debian_codename "$version") || {
        korvel_log "no Debian $version: $(korvel_debian_releases) are known"
        return 1
    }
    [ -f "$dir/.korvel-complete" ] && return 0
    uri=$(korvel_debian_mirror)
    if [ -z "$uri" ]; then
        korvel_log "no Debian archive for $(korvel_host_codename) in this host's apt sources"
        return 1
    fi
    korvel_install debootstrap
    korvel_log "making a Debian $version ($codename) minbase root in $dir (kept for the next run)"
    korvel_root_remove "$dir" || return 1
    mkdir -p "$(dirname "$dir")"
    # A release newer than this debootstrap is made as unstable is, by its
    # script for sid (Debian 12's knows no forky).
    script=/usr/share/debootstrap/scripts/$codename
    [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
    debootstrap --variant=minbase --include=git,ca-certificates "$codename" "$dir" "$uri" \
        "$script" >"$dir.log" 2>&1 || {
        tail -n 20 "$dir.log" >&2
        return 1
    }
    touch "$dir/.korvel-complete"
}

# Gives ROOT, a root of Debian VERSION, the host's package sources with the
# release's code name in place of the host's (bookworm-security becomes
# trixie-security and so on), the host's fetch settings (proxy, snapshot
# validity) and its name service; nothing else of its configuration.
korvel_debian_sources() {
    local root=$1 version=$2 host codename f
    host=$(korvel_host_codename)
    codename=$(korvel_debian_codename "$version")
    rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*.sources \
        "$root"/etc/apt/sources.list.d/*.list
    for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
        [ -f "$f" ] || continue
        # Only the stanzas and lines of the host's Debian release itself.
        if [[ $f == *.sources ]]; then
            awk -v host="$host" 'BEGIN { RS = ""; ORS = "\n\n" }
                 { for (i = 1; i <= NF; i++) if ($i ~ "^" host "(-|$)") { print; next } }' "$f"
        else
            awk -v host="$host" '$1 == "deb" && $3 ~ "^" host "(-|$)"' "$f"
        fi | sed -E "s/(^|[[:space:]])$host(-[a-z]+)?/\1$codename\2/g" \
            >"$root/etc/apt/${f##*/}.tmp"
        if [[ $f == *.sources ]]; then
            mv "$root/etc/apt/${f##*/}.tmp" "$root/etc/apt/sources.list.d/${f##*/}"
        else
            mv "$root/etc/apt/${f##*/}.tmp" "$root/etc/apt/sources.list"
        fi
    done
    for f in /etc/apt/apt.conf.d/*; do
        grep -qs '^Acquire::' "$f" && cp "$f" "$root/etc/apt/apt.conf.d/"
    done
    cp /etc/resolv.conf /etc/hosts "$root/etc/" 2>/dev/null || true
}

# A root for a run: a new copy ROOT of the base of Debian VERSION kept in BASE
# (made first, if need be), with the host's package sources, mounted as
# korvel_root_mount does, with CACHE as its apt archive.
korvel_root_from_base() {
    local version=$1 base=$2 root=$3 cache=$4
    korvel_debian_base "$version" "$base" || return 1
    korvel_root_remove "$root" || return 1
    korvel_log "copying the root to $root"
    cp -a "$base" "$root" || return 1
    rm "$root/.korvel-complete"
    korvel_debian_sources "$root" "$version"
    korvel_root_mount "$root" "$cache"
}

# Mounts what programs in ROOT need (/dev, /proc, /sys), a /tmp of its own in
# memory, and CACHE, if given, as its apt archive, so that downloaded packages
# outlive the root. korvel_root_release undoes it.
korvel_root_mount() {
    local root=$1 cache=${2:-}
    mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" || return 1
    mount --bind /dev "$root/dev" &&
        mount --bind /dev/pts "$root/dev/pts" &&
        mount -t proc proc "$root/proc" &&
        mount -t sysfs sysfs "$root/sys" &&
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || return 1
    if [ -n "$cache" ]; then
        mkdir -p "$root/var/cache/apt/archives" "$cache/partial" &&
            mount --bind "$cache" "$root/var/cache/apt/archives" || return 1
    fi
}

# The mount points at or under DIR, innermost (last mounted) first.
korvel_root_mounts() {
    local dir at
    dir=$(realpath -m "$1")
    while read -r _ _ _ _ at _; do
        at=$(printf '%b' "$at")
        [ "$at" = "$dir" ] || [[ $at == "$dir"/* ]] && printf '%s\n' "$at"
    done </proc/self/mountinfo | tac
}

# The processes whose root is ROOT: one look at each /proc entry, with no
# program started per process.
korvel_root_pids() {
    local root=$1 p
    for p in /proc/[0-9]*; do
        [ "$p/root" -ef "$root" ] && printf '%s\n' "${p#/proc/}"
    done
    return 0
}

# How long a process that was asked to end gets for its handlers, in
# seconds, before it is killed.
KORVEL_GRACE=30

# Ends whatever still runs inside ROOT (an agent a killed run left, say): asks
# with SIGTERM, once, and kills what is left after the grace period; then
# unmounts everything at or under ROOT, innermost first.
korvel_root_release() {
    local root=$1 pids m waited=0
    [ -d "$root" ] || return 0
    pids=$(korvel_root_pids "$root")
    if [ -n "$pids" ]; then
        # shellcheck disable=SC2086
        kill -TERM $pids 2>/dev/null || true
        while pids=$(korvel_root_pids "$root") && [ -n "$pids" ] &&
            [ "$waited" -lt $((KORVEL_GRACE * 10)) ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    korvel_root_mounts "$root" | while IFS= read -r m; do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    if [ -n "$(korvel_root_mounts "$root")" ]; then
        korvel_log "could not unmount everything under $root:" "$(korvel_root_mounts "$root" | xargs)"
        return 1
    fi
}

# Removes the root ROOT, once it is released: never while anything is mounted
# inside it, and never beyond its own file system.
korvel_root_remove() {
    local root=$1
    [ -e "$root" ] || return 0
    korvel_root_release "$root" || return 1
    rm -rf --one-file-system "$root"
}

# Runs COMMAND (a shell command line) in ROOT, in folder DIR, with an empty
# environment: no locale, no display, nothing of the caller's.
korvel_root_run() {
    local root=$1 dir=$2 command=$3
    chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "cd $(printf %q "$dir") && $command" </dev/null
}
