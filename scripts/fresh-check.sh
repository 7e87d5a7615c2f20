#!/usr/bin/env bash
# Runs the README's test command as a new user would meet it: in a fresh
# Debian root that holds only git, from a clean clone of this commit, with an
# empty environment (no locale, no display). Needs root: it runs debootstrap,
# chroot and mount.
#
#   scripts/fresh-check.sh [--debian RELEASE] [COMMAND]
#
# runs the test command, scripts/test.sh (or COMMAND, in the clone, e.g.
# 'scripts/test.sh && scripts/release.sh --verify'), in a fresh root of that
# Debian release (a row of scripts/lib/debian.sh), by default the host's own.
# Not .ci/run, which runs this.
#
# The debootstrap result is kept in build/fresh/base-<release> for the next
# run, and the packages that the command downloads in build/fresh/archives;
# every run starts from a new copy of the root all the same, and installs them
# itself.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

version=$(korvel_host_debian)
if [ "${1:-}" = --debian ]; then
    version=${2:?--debian takes a release: $(korvel_debian_releases)}
    shift 2
fi
command=${1:-scripts/test.sh}
korvel_debian_codename "$version" >/dev/null || {
    korvel_log "fresh-check.sh: no Debian $version; $(korvel_debian_releases) are known"
    exit 2
}
if [ "$(id -u)" -ne 0 ]; then
    korvel_log "fresh-check.sh needs root: it runs debootstrap, chroot and mount"
    exit 1
fi

cache=$KORVEL_BUILD/fresh
root=$cache/root-$version-$$

trap 'korvel_root_remove "$root"' EXIT

# Each release downloads packages of its own versions.
korvel_root_from_base "$version" "$cache/base-$version" "$root" "$cache/archives-$version"

commit=$(git -C "$KORVEL_ROOT" rev-parse HEAD)
korvel_log "cloning $commit into the root"
git clone -q --no-local "$KORVEL_ROOT" "$root/root/korvel"
git -C "$root/root/korvel" checkout -q "$commit"

korvel_log "running '$command' in a fresh Debian $version root, with an empty environment"
korvel_root_run "$root" /root/korvel "$command"
