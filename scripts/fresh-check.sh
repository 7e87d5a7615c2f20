#!/usr/bin/env bash
# Runs the README's test command as a new user would meet it: in a fresh
# Debian root that holds only git, from a clean clone of this commit, with an
# empty environment (no locale, no display) and the network for apt. Needs
# root: it runs mmdebstrap and bubblewrap.
#
#   scripts/fresh-check.sh [--debian RELEASE] [COMMAND]
#
# runs the test command, scripts/test.sh (or COMMAND, in the clone, e.g.
# 'scripts/test.sh && scripts/release.sh --verify'), in a fresh root of that
# Debian release (a row of scripts/lib/debian.sh), by default the host's own.
# Not .ci/run, which runs this.
#
# Each run makes its root afresh, from the release's own suites, and removes
# it at the end; the packages that the command downloads are kept in
# build/fresh/archives-<release> for the next run, which installs them itself
# all the same.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

version=$(korvel_host_debian)
if [ "${1:-}" = --debian ]; then
    version=${2:?--debian takes a release: $(korvel_debian_releases)}
    shift 2
fi
command=${1:-scripts/test.sh}
codename=$(korvel_debian_codename "$version") || {
    korvel_log "fresh-check.sh: no Debian $version; $(korvel_debian_releases) are known"
    exit 2
}
if [ "$(id -u)" -ne 0 ]; then
    korvel_log "fresh-check.sh needs root: it runs mmdebstrap and bubblewrap"
    exit 1
fi
korvel_install mmdebstrap bubblewrap

cache=$KORVEL_BUILD/fresh
root=$cache/root-$version-$$
archives=$cache/archives-$version

trap 'korvel_root_remove "$root"; rm -f "$root.log"' EXIT

korvel_log "making a fresh Debian $version ($codename) root in $root"
readarray -t sources < <(korvel_debian_sources "$version")
korvel_root_make "$root" "$codename" -- "${sources[@]}" || {
    korvel_root_failed "$root"
    exit 1
}

commit=$(git -C "$KORVEL_ROOT" rev-parse HEAD)
korvel_log "cloning $commit into the root"
git clone -q --no-local "$KORVEL_ROOT" "$root/root/korvel"
git -C "$root/root/korvel" checkout -q "$commit"

# The command is root in the root, as a user with sudo would be: it installs
# packages and makes roots of its own.
mkdir -p "$archives/partial"
korvel_log "running '$command' in a fresh Debian $version root, with an empty environment"
korvel_root_run "$root" rw /root/korvel "$command" --cap-add ALL --dev-bind /dev /dev \
    --ro-bind /sys /sys --bind "$archives" /var/cache/apt/archives
