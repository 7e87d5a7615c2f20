#!/usr/bin/env bash
# Runs the README's test command as a new user would meet it: in a fresh
# Debian 12 root that holds only git, from a clean clone of this commit, with
# an empty environment (no locale, no display). Needs root: it runs
# debootstrap, chroot and mount.
#
#   scripts/fresh-check.sh            runs bash .ci/run there
#   scripts/fresh-check.sh 'COMMAND'  runs COMMAND there instead, in the clone,
#                                     e.g. 'bash .ci/run && scripts/release.sh --verify'
#
# The debootstrap result is kept in build/fresh/base for the next run, and the
# packages that the test command downloads in build/fresh/archives; every run
# starts from a new copy of the root all the same, and installs them itself.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    korvel_log "fresh-check.sh needs root: it runs debootstrap, chroot and mount"
    exit 1
fi
korvel_install debootstrap

cache=$KORVEL_BUILD/fresh
root=$cache/root-$$
mounted=()

cleanup() {
    local pid i
    if [ -d "$root" ]; then
        # Whatever is still running inside the root, by process id.
        for pid in $(ls /proc | grep -E '^[0-9]+$'); do
            [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
        done
    fi
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    # Only once nothing is mounted inside it any more.
    if [ -d "$root" ] && ! grep -q " $root/" /proc/mounts; then
        rm -rf "$root"
    fi
}
trap cleanup EXIT

# The host's own Debian source, so that the root fetches from where the host
# does: the first deb822 stanza, or sources.list line, for bookworm itself.
mirror() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '/^$/ { if (suite && uri) exit; suite = uri = "" }
             /^URIs:/ { uri = $2 }
             /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
             END { if (suite && uri) print uri }' "$f"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $3 == "bookworm" { print $2 }' || true
}
source_uri=$(mirror | awk 'NR == 1')
if [ -z "$source_uri" ]; then
    korvel_log "no Debian 12 (bookworm) source in this host's apt sources"
    exit 1
fi

if [ ! -f "$cache/base/.korvel-complete" ]; then
    korvel_log "making a Debian 12 minbase root in $cache/base (kept for the next run)"
    rm -rf "$cache/base"
    mkdir -p "$cache"
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$cache/base" \
        "$source_uri" >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log"
        exit 1
    }
    touch "$cache/base/.korvel-complete"
fi

korvel_log "copying the root to $root"
cp -a "$cache/base" "$root"
rm "$root/.korvel-complete"
# The host's package sources in place of debootstrap's, and its fetch
# settings (proxy, snapshot validity), nothing else of its configuration;
# and its name service.
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
cp /etc/apt/sources.list "$root/etc/apt/" 2>/dev/null || true
for f in /etc/apt/apt.conf.d/*; do
    grep -qs '^Acquire::' "$f" && cp "$f" "$root/etc/apt/apt.conf.d/"
done
cp /etc/resolv.conf /etc/hosts "$root/etc/" 2>/dev/null || true

bind() {
    mkdir -p "$root$2"
    mount --bind "$1" "$root$2"
    mounted+=("$root$2")
}
bind /dev /dev
bind /dev/pts /dev/pts
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
mkdir -p "$cache/archives/partial"
bind "$cache/archives" /var/cache/apt/archives

commit=$(git -C "$KORVEL_ROOT" rev-parse HEAD)
korvel_log "cloning $commit into the root"
git clone -q --no-local "$KORVEL_ROOT" "$root/root/korvel"
git -C "$root/root/korvel" checkout -q "$commit"

command=${1:-bash .ci/run}
korvel_log "running '$command' in the fresh root, with an empty environment"
chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/korvel && $command" </dev/null
