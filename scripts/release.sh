#!/usr/bin/env bash
# Builds the Windows downloads: Release at both widths, then the portable zips,
# the installer, the record of the environment that built them and SHA256SUMS
# (scripts/lib/package.sh), in the reference environment
# (scripts/lib/reference.sh): a Debian 12 root kept in build/reference, made
# the first time by mmdebstrap, the build run in it by bubblewrap, unless this
# system is that environment itself (or --here), where bubblewrap runs it over
# this system's own files.
#
#   scripts/release.sh           builds in build/release and writes dist/
#   scripts/release.sh --sign    the same, signed with the key that the
#                                environment names (scripts/lib/signing.sh),
#                                and writes the signatures as a release file
#   scripts/release.sh --attach SIGNATURES
#                                the same, unsigned, with the signatures of a
#                                signed release attached: the signed release,
#                                byte for byte, without the key. SHA256SUMS.asc
#                                beside SIGNATURES is checked against the
#                                project's OpenPGP key alone
#                                (packaging/korvel-release-key.asc, or the file
#                                KORVEL_RELEASE_KEY names; --no-openpgp when
#                                there is none), then SIGNATURES and the
#                                release's record against SHA256SUMS, the
#                                record against the environment, and last the
#                                rebuilt files against SHA256SUMS
#   scripts/release.sh --verify  builds the same sources twice from scratch, in
#                                two folders of different names and depths, the
#                                second with another umask, time zone and
#                                locale, and compares every file (and with
#                                dist/, when it holds an unsigned release of the
#                                same commit); a difference is shown by
#                                diffoscope and fails the command
#   scripts/release.sh --verify --sign
#                                the same, the first build signed and the second
#                                built without the key and the first one's
#                                signatures attached
#   scripts/release.sh --save-packages DIR
#                                writes into DIR, a new folder, a mirror of
#                                Debian's archive that holds the .deb file of
#                                every package of the reference environment
#                                at the version that dist/'s record lists,
#                                and the archive's InRelease files and indices
#                                as they were; and the record
#   scripts/release.sh --packages DIR ...
#                                makes the reference environment from DIR, a
#                                folder of --save-packages, alone, with no
#                                network, apt checking every file; then runs
#                                as without it
#   scripts/release.sh --clean   removes what a killed run left: half-made
#                                releases and roots, private folders
#
# --verify and --attach first compare the release's record (dist/'s, or the
# one beside SIGNATURES) with the environment in use, and stop at a package
# that shapes the bytes and differs (others are reported). A work tree with
# uncommitted changes, or a SOURCE_DATE_EPOCH
# other than the commit's time, is refused unless --allow-uncommitted or
# --allow-source-date-epoch asks for it; the record then says so. --here
# builds with this system's packages, whatever they are (the tests do).
#
# A signal (Ctrl-C, SIGINT or SIGTERM, to this process or its group) ends the
# run once: dist/ is then as it was, and the exit status is 130 or 143, or it
# holds the new release whole, and the status is 0. Whatever the run starts
# ends with this process, SIGKILL included: it runs in a sandbox of its own
# (in the reference root, or over this system's files), which this process
# starts and the kernel ends with it.

# Before any program starts: a secret given in the environment leaves it.
source "${0%/*}/lib/secrets.sh"
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
# shellcheck source=SCRIPTDIR/lib/signing.sh
source "$KORVEL_LIB/signing.sh"
# shellcheck source=SCRIPTDIR/lib/reference.sh
source "$KORVEL_LIB/reference.sh"

# ---------------------------------------------------------------- the job

# The run's work is a job of its own process group, and this process is the
# only one that a signal reaches from outside, be it sent to this PID or to
# its group (as Ctrl-C sends it). It passes it on once, and kills what is
# left only after the grace period. The job is a sandbox, whose first
# process is release.sh again, with the same arguments: it gets the signal as
# it was, and passes it on to its own job's group as SIGTERM (the background
# programs of a script ignore SIGINT). The job's handlers leave dist/ as it
# was, unless the new release had already been moved in whole; so the exit
# status is decided by dist/ itself.
release_job=
release_signal=
release_root=
# The file where the sandbox says which process is its first.
release_sandbox=
# The private folder of a run here, empty where this process sees it: the
# sandbox mounts its memory there.
release_private=
# A root or a folder of saved packages that this run is making.
release_making=
release_dist=$KORVEL_ROOT/dist
# How long a job that was asked to end gets for its handlers, in seconds,
# before it is killed.
KORVEL_GRACE=30
# Where the reference root is kept: a test's copy of the sources can share
# the checkout's.
release_reference=${KORVEL_REFERENCE:-$KORVEL_BUILD/reference}
release_sums_before=
release_start() {
    release_sums_before=$(cat "$release_dist/SHA256SUMS" 2>/dev/null || true)
    trap release_end EXIT
    trap 'release_signal=INT; exit 130' INT
    trap 'release_signal=TERM; exit 143' TERM
}

# Runs COMMAND as the job and returns its status.
release_job() {
    local status=0
    set -m
    if [ -n "$release_sandbox" ]; then
        "$@" 3>"$release_sandbox" &
    else
        "$@" &
    fi
    release_job=$!
    set +m
    wait "$release_job" || status=$?
    release_job=
    return "$status"
}

# Whether dist/ holds a release that this run wrote, whole.
release_dist_is_new() {
    [ -f "$release_dist/SHA256SUMS" ] &&
        [ "$(cat "$release_dist/SHA256SUMS")" != "$release_sums_before" ] &&
        (cd "$release_dist" && sha256sum --quiet --strict -c SHA256SUMS) >/dev/null 2>&1
}

# Passes the signal on to the job, waits for it, and kills it if it has not
# ended after the grace period (twice that for a sandbox, whose release.sh
# waits as long for its own job).
release_stop_job() {
    local grace=$KORVEL_GRACE target='' running=(-- "-$release_job")
    if [ -n "$release_sandbox" ]; then
        # The sandbox has ended once bwrap has: the kernel kills the rest.
        grace=$((grace * 2))
        running=("$release_job")
        target=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$release_sandbox" 2>/dev/null |
            head -n 1)
        [ -z "$target" ] || kill "-${release_signal:-TERM}" "$target" 2>/dev/null || true
    else
        target=-$release_job
        kill -TERM -- "$target" 2>/dev/null || true
    fi
    if [ -n "$target" ]; then
        SECONDS=0
        while kill -0 "${running[@]}" 2>/dev/null && [ "$SECONDS" -lt "$grace" ]; do
            sleep 0.1
        done
    fi
    if kill -KILL -- "-$release_job" 2>/dev/null; then
        [ -z "$target" ] || korvel_log "the run had not ended $grace s after the signal: killed"
    fi
    wait "$release_job" 2>/dev/null || true
    release_job=
}

release_end() {
    local status=$?
    trap '' INT TERM
    [ -z "$release_job" ] || release_stop_job
    [ -z "$release_sandbox" ] || rm -f "$release_sandbox"
    if [ -n "$release_private" ]; then
        rmdir "$release_private" && release_forget "$release_private" || status=1
    fi
    # A root, or a folder of saved packages, that was being made is made
    # again next time.
    if [ -n "$release_making" ]; then
        korvel_root_remove "$release_making" || status=1
    fi
    # Only a killed job leaves them; this run holds the lock of this checkout's releases.
    rm -rf --one-file-system "$KORVEL_ROOT"/.dist.new.*
    if [ -n "$release_signal" ] && [ "$status" -ne 0 ]; then
        if release_dist_is_new; then
            release_said "the signal came once the new release was in dist/: it is whole there"
            status=0
        else
            release_said "stopped by SIG$release_signal: dist/ is as it was"
            status=$((128 + $(kill -l "$release_signal")))
        fi
    fi
    exit "$status"
}

# Says what became of the run, unless this is the run inside the reference
# root, whose caller says it.
release_said() {
    [ -n "${KORVEL_SANDBOXED:-}" ] || korvel_log "$@"
}

# What a killed run (SIGKILL, a power cut) can leave, which nothing else
# removes: a root or a folder of saved packages half-made, half-made releases
# beside dist/ and build/packages, the files where sandboxes named their
# first process, and the private folders of runs that built here, empty
# (their paths are in build/.release-private). A run leaves nothing running
# and nothing mounted: what its sandbox kept in memory is gone with it.
release_clean() {
    local root status=0 private
    # No run of this checkout is going: neither a release nor the test
    # command, which makes build/packages with the trees' locks held.
    korvel_lock release
    korvel_lock x86_64
    korvel_lock i686
    release_reference_lock
    for root in "$release_reference"/root-*.new; do
        [ ! -d "$root" ] || korvel_root_remove "$root" || status=1
    done
    rm -rf --one-file-system "$KORVEL_ROOT"/.dist.new.* "$KORVEL_BUILD"/.packages.new.*
    rm -f "$KORVEL_BUILD"/.sandbox-* "$release_reference"/.sandbox-*
    if [ -f "$KORVEL_BUILD/.release-private" ]; then
        while IFS= read -r private; do
            [[ ${private##*/} == korvel-release.* ]] && rm -rf --one-file-system "$private"
        done <"$KORVEL_BUILD/.release-private"
        rm -f "$KORVEL_BUILD/.release-private"
    fi
    korvel_log "removed what killed runs left"
    return "$status"
}

# ----------------------------------------------- in the reference environment

# One run at a time in the reference root, from whichever checkout.
release_reference_lock() {
    local fd
    mkdir -p "$release_reference"
    exec {fd}>"$release_reference/.lock"
    if ! flock -n "$fd"; then
        korvel_log "waiting for another run in $release_reference"
        flock "$fd"
    fi
}

# What this host needs to make and enter the reference root, checked before
# anything else and named in one line when it lacks some. With the network
# it installs them; --packages, which is made for a host without it, says
# what to install.
release_host_needs() {
    local missing=() packages=() command
    if [ "$(id -u)" -ne 0 ]; then
        korvel_log "building in the reference environment (a Debian $KORVEL_REFERENCE_DEBIAN root)" \
            "needs root, for mmdebstrap and bubblewrap; or give --here"
        exit 1
    fi
    # gpgv is apt's, which checks the archive's signatures with it.
    for command in mmdebstrap:mmdebstrap bwrap:bubblewrap gpgv:gpgv; do
        command -v "${command%%:*}" >/dev/null || {
            missing+=("${command%%:*}")
            packages+=("${command#*:}")
        }
    done
    [ -f "$KORVEL_DEBIAN_KEYRING" ] || {
        missing+=("$KORVEL_DEBIAN_KEYRING")
        packages+=(debian-archive-keyring)
    }
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ -z "$saved" ] || [ -n "$save" ]; then
        korvel_install "${packages[@]}" && return 0
    fi
    korvel_log "this host lacks ${missing[*]}, which the reference environment needs: install" \
        "${packages[*]} (docs/release.md, Rebuilding from saved packages)"
    exit 1
}

# The reference root, made if need be: from the archive, or from the saved
# packages.
release_reference_root() {
    release_root=$release_reference/root-$KORVEL_REFERENCE_DEBIAN
    korvel_reference_made "$release_root" || release_making=$release_root.new
    korvel_reference_root "$release_root" "$release_reference/archives" "${1:-}" || exit 1
    release_making=
}

# Runs this very command (release.sh with the same arguments) inside the
# reference root, in a sandbox (korvel_sandbox) that ends with this process:
# the root read-only, the checkout and its build trees bound into it, the
# network cut unless a time-stamp server is to be reached; the key's files,
# the given signatures and their neighbours bound read-only into the
# sandbox's /tmp, which is in memory, and a secret given as a value written
# there. The messages name the files where the caller has them.
release_in_root() {
    local arg previous inside=() options=() file name given=/tmp/korvel-given network=no
    mkdir -p "$KORVEL_BUILD/reference/build"
    release_reference_lock
    release_reference_root "$saved"
    if [ -n "$sign" ] && [ -n "${KORVEL_SIGN_TIMESTAMP:-}" ]; then network=yes; fi
    previous=
    for arg in "${args[@]}"; do
        # The root is made: inside, there is nothing more to make it from.
        if [ "$arg" = --packages ] || [ "$previous" = --packages ]; then
            previous=$arg
            continue
        fi
        if [ "$previous" = --attach ]; then
            for file in "$attach" "$published/$(korvel_reference_record_name "$version")" \
                "$published/SHA256SUMS" "$published/SHA256SUMS.asc"; do
                [ ! -f "$file" ] || options+=(--ro-bind "$file" "$given/${file##*/}")
            done
            arg=$given/${attach##*/}
        fi
        previous=$arg
        inside+=("$(printf %q "$arg")")
    done
    [ -z "$published" ] || options+=(--setenv KORVEL_RELEASE_SHOWN "$published")
    [ -z "${SOURCE_DATE_EPOCH+set}" ] || options+=(--setenv SOURCE_DATE_EPOCH "$SOURCE_DATE_EPOCH")
    if [ -n "${KORVEL_RELEASE_KEY:-}" ]; then
        options+=(--ro-bind "$KORVEL_RELEASE_KEY" "$given/release-key.asc"
            --setenv KORVEL_RELEASE_KEY "$given/release-key.asc")
    fi
    if [ -n "$sign" ]; then
        for name in KORVEL_SIGN_PKCS12 KORVEL_SIGN_CERTS KORVEL_SIGN_PASSWORD_FILE \
            KORVEL_GPG_PASSPHRASE_FILE; do
            [ -n "${!name:-}" ] || continue
            options+=(--ro-bind "${!name}" "$given/$name" --setenv "$name" "$given/$name")
        done
        release_given_secrets "$given"
        for name in KORVEL_SIGN_PKCS11_MODULE KORVEL_SIGN_PKCS11_KEY KORVEL_SIGN_PKCS11_ENGINE \
            KORVEL_SIGN_TIMESTAMP KORVEL_GPG_KEY; do
            [ -z "${!name:-}" ] || options+=(--setenv "$name" "${!name}")
        done
        if [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ] &&
            [ ! -r "$release_root$KORVEL_SIGN_PKCS11_MODULE" ]; then
            korvel_log "the token's module $KORVEL_SIGN_PKCS11_MODULE is not in the reference" \
                "environment: install its package there (docs/release.md, Making a release)"
            exit 1
        fi
    fi
    # The OpenPGP key to sign with: the caller's keys, copied into the
    # sandbox's memory without the agent's sockets.
    local copy_keys=
    if [ -n "$sign" ] && [ -n "${KORVEL_GPG_KEY:-}" ]; then
        if [ ! -d "${GNUPGHOME:-$HOME/.gnupg}" ]; then
            korvel_log "no OpenPGP keys in ${GNUPGHOME:-$HOME/.gnupg}, to sign SHA256SUMS with"
            exit 1
        fi
        options+=(--ro-bind "${GNUPGHOME:-$HOME/.gnupg}" "$given/gnupg-given"
            --setenv GNUPGHOME "$given/gnupg")
        copy_keys="mkdir -m 700 $given/gnupg && tar -cf - -C $given/gnupg-given --exclude='S.*' . |
            tar -xf - -C $given/gnupg && "
    fi
    options+=(--perms 0700 --dir /tmp/korvel-release --setenv KORVEL_RELEASE_PRIVATE
        /tmp/korvel-release)
    korvel_reference_sandbox "$release_root" "$KORVEL_ROOT" "$KORVEL_BUILD/reference/build" \
        "$network" "${options[@]}" --json-status-fd 3
    release_sandbox=$release_reference/.sandbox-$$
    korvel_log "building in the reference environment, $release_root"
    # shellcheck disable=SC2153 # korvel_sandbox's
    release_job "${KORVEL_SANDBOX[@]}" /bin/bash -c \
        "umask 022 && ${copy_keys}exec scripts/release.sh ${inside[*]}" </dev/null
}

# A password or passphrase given as a value, each on a pipe, written by bwrap
# as a file into DIR, in the sandbox's memory, and named there in its _FILE
# variable: options added to the caller's. The values are then forgotten.
release_given_secrets() {
    local dir=$1 name file fd
    for name in KORVEL_SIGN_PASSWORD:KORVEL_SIGN_PASSWORD_FILE \
        KORVEL_GPG_PASSPHRASE:KORVEL_GPG_PASSPHRASE_FILE; do
        file=${name#*:}
        name=${name%%:*}
        if [ -z "${!name+set}" ] || [ -n "${!file:-}" ]; then continue; fi
        exec {fd}< <(printf '%s' "${!name}")
        options+=(--perms 0600 --file "$fd" "$dir/$file" --setenv "$file" "$dir/$file")
    done
    unset KORVEL_SIGN_PASSWORD KORVEL_GPG_PASSPHRASE
}

# --save-packages: the packages of the reference environment, which dist/'s
# record lists, written into SAVED.
release_save_packages() {
    local record
    record=$release_dist/$(korvel_reference_record_name "$version")
    if [ ! -f "$record" ]; then
        korvel_log "no release in dist/ (no $record): make the release first, then save" \
            "the packages of its environment"
        exit 1
    fi
    if [ -e "$saved" ]; then
        korvel_log "$saved is there already: give a new folder"
        exit 1
    fi
    release_reference_lock
    release_reference_root
    release_making=$saved.new
    release_job korvel_reference_save "$release_root" "$release_reference/archives" "$record" \
        "$saved"
    release_making=
    korvel_log "saved the $(find "$saved" -name '*.deb' | wc -l) packages of $record in $saved," \
        "$(du -sh "$saved" | cut -f1)"
}

# ------------------------------------------------------------- built here

# The packages that the build needs, installed if need be (where it runs, and
# before the sandbox: sudo gains nothing inside).
release_packages() {
    local gpg='' pkcs11=''
    [ -n "$sign" ] && [ -n "${KORVEL_GPG_KEY:-}" ] && gpg=1
    [ -n "$sign" ] && [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ] && pkcs11=1
    if [ -n "$here" ]; then
        # shellcheck disable=SC2119 # the project's packages alone
        korvel_packages
    fi
    korvel_install "${KORVEL_RELEASE_PACKAGES[@]}" ${verify:+"${KORVEL_VERIFY_PACKAGES[@]}"} \
        ${sign:+osslsigncode openssl} ${gpg:+gpg gpg-agent} \
        ${pkcs11:+libengine-pkcs11-openssl} ${attach:+"${KORVEL_ATTACH_PACKAGES[@]}"} "$@"
}

# With --here, or on a system that is the reference environment: this very
# command again, as the job, in a sandbox over this system's own files. bwrap
# dies with this process, SIGKILL included, and with it the first process of
# the sandbox's process namespace, whose end makes the kernel kill the rest,
# daemons too. The private folder is in its memory, over an empty folder
# here. Without it a killed run's build would write dist/ after it, and
# leave its secrets on disk: where bwrap cannot make it, nothing is built.
release_in_sandbox() {
    local sandbox options=() why
    release_packages bubblewrap
    release_private=$(mktemp -d "${TMPDIR:-/tmp}/korvel-release.XXXXXXXX")
    echo "$release_private" >>"$KORVEL_BUILD/.release-private"
    sandbox=(bwrap --die-with-parent --unshare-pid --as-pid-1 --dev-bind / /
        --perms 0700 --tmpfs "$release_private")
    if ! why=$("${sandbox[@]}" true 2>&1 </dev/null); then
        korvel_log "release.sh builds only in a sandbox that ends with it, and bwrap cannot" \
            "make one here (${why%%$'\n'*}): run it as root, or where user namespaces are" \
            "allowed (docs/release.md, Making a release)"
        exit 1
    fi
    [ -z "$sign" ] || release_given_secrets "$release_private"
    release_sandbox=$KORVEL_BUILD/.sandbox-$$
    release_job "${sandbox[@]}" "${options[@]}" --setenv KORVEL_SANDBOXED here \
        --setenv KORVEL_RELEASE_PRIVATE "$release_private" --json-status-fd 3 \
        "$KORVEL_ROOT/scripts/release.sh" "${args[@]}" </dev/null
}

# The build itself, as the job of the release.sh in a sandbox.
release_here() {
    local commit tree commit_epoch epoch against theirs expect=() shown
    # Where it runs in the reference root; here, that was done before the sandbox.
    [ "$KORVEL_SANDBOXED" = here ] || release_packages

    # The private folder, for the secrets given in the environment (as
    # files), the record, and the temporary files of everything started from
    # here, the compilers' included: the sandbox's, in memory, gone with it.
    private=$KORVEL_RELEASE_PRIVATE
    trap 'exit 130' INT
    trap 'exit 143' TERM
    mkdir "$private/tmp"
    export TMPDIR=$private/tmp

    # What --attach was given, as the caller named it.
    shown=${KORVEL_RELEASE_SHOWN:-$published}
    if [ -n "$attach" ]; then
        KORVEL_SHOWN_SIGNATURES=$shown/$(basename "$attach")
        export KORVEL_SHOWN_SIGNATURES
    fi
    if [ -n "$published" ]; then
        release_check_published "$shown"
    fi

    # The commit, and whether the work tree and the time are its own.
    commit=$(git -C "$KORVEL_ROOT" rev-parse HEAD)
    tree=clean
    if [ -n "$(git -C "$KORVEL_ROOT" status --porcelain --untracked-files=no)" ]; then
        if [ -z "$dirty_ok" ]; then
            korvel_log "the work tree has uncommitted changes, which no commit reproduces:" \
                "commit them, or give --allow-uncommitted to build them all the same"
            git -C "$KORVEL_ROOT" status --short --untracked-files=no >&2
            exit 1
        fi
        tree="uncommitted changes (--allow-uncommitted): no commit reproduces this release"
    fi
    commit_epoch=$(git -C "$KORVEL_ROOT" log -1 --format=%ct)
    epoch="$commit_epoch (the commit's time)"
    if [ -n "${SOURCE_DATE_EPOCH:-}" ] && [ "$SOURCE_DATE_EPOCH" != "$commit_epoch" ]; then
        if [ -z "$epoch_ok" ]; then
            korvel_log "SOURCE_DATE_EPOCH is $SOURCE_DATE_EPOCH, not the commit's time $commit_epoch:" \
                "unset it, or give --allow-source-date-epoch to use it all the same"
            exit 1
        fi
        epoch="$SOURCE_DATE_EPOCH (--allow-source-date-epoch; the commit's time is $commit_epoch)"
    fi
    SOURCE_DATE_EPOCH=$(korvel_source_date_epoch)
    export SOURCE_DATE_EPOCH

    # The record of this build's environment, and the one it is to match.
    # An attached release keeps its own record, as published: this one is
    # only compared with it.
    record=$private/$record_name
    korvel_reference_record "$version" "$commit" "$tree" "$epoch" >"$record"
    released_record=$record
    [ -z "$published" ] || released_record=$published/$record_name
    against=
    if [ -n "$published" ]; then
        against=$published/$record_name
    elif [ -n "$verify" ] && [ -f "$release_dist/$record_name" ]; then
        against=$release_dist/$record_name
    fi
    if [ -n "$published" ]; then
        theirs=$(sed -n 's/^Commit: //p' "$against")
        if [ "$theirs" != "$commit" ]; then
            korvel_log "the release is of commit $theirs, this checkout is at $commit: check that" \
                "commit out first"
            exit 1
        fi
    fi
    if [ -n "$against" ]; then
        korvel_reference_compare "$against"
        korvel_log "this environment is the one of ${against/#"$published"/$shown}"
    fi

    if [ -z "$verify" ]; then
        [ ! -f "$published/SHA256SUMS" ] || expect=(--expect "$published/SHA256SUMS")
        release_build "$KORVEL_ROOT" "$KORVEL_BUILD/release" "$release_dist" ${sign:+--sign} \
            ${attach:+--attach "$attach"} "${expect[@]}"
        cat "$release_dist/SHA256SUMS"
        exit 0
    fi
    release_verify
}

# Takes the private folder PRIVATE off build/.release-private.
release_forget() {
    local list=$KORVEL_BUILD/.release-private
    [ -f "$list" ] || return 0
    grep -vxF -- "$1" "$list" >"$list.new" || true
    if [ -s "$list.new" ]; then mv "$list.new" "$list"; else rm -f "$list" "$list.new"; fi
}

# The published files beside the signatures, in the order docs/release.md
# gives: SHA256SUMS.asc against the project's key, then the signatures file
# and the record against SHA256SUMS. SHOWN is where the caller has them.
release_check_published() {
    local shown=$1 f
    if [ -f "$published/SHA256SUMS.asc" ] && [ -z "$no_openpgp" ]; then
        korvel_release_key_check "$published/SHA256SUMS.asc" "$published/SHA256SUMS" \
            "$shown/SHA256SUMS.asc" "$private" || exit 1
    elif [ -n "$no_openpgp" ]; then
        korvel_log "--no-openpgp: SHA256SUMS is not checked against the project's key"
    fi
    if [ -f "$published/SHA256SUMS" ]; then
        for f in "$(basename "$attach")" "$record_name"; do
            if ! (cd "$published" && grep -E "^[0-9a-f]{64}  $f\$" SHA256SUMS |
                sha256sum --quiet --strict -c) >/dev/null 2>&1; then
                korvel_log "$shown/$f is not the file that $shown/SHA256SUMS lists"
                exit 1
            fi
        done
    else
        korvel_log "no SHA256SUMS beside $shown/$(basename "$attach"): the rebuilt files are" \
            "checked by their signatures only"
    fi
}

# Builds the sources in SOURCE into BUILD/x86_64 and BUILD/i686 and packages
# them into OUT, with package.sh's signing options, if any. GCC builds the
# releases, whichever compiler KORVEL_TOOLCHAIN names for the other commands.
release_build() {
    local source=$1 build=$2 out=$3 arch
    shift 3
    for arch in x86_64 i686; do
        KORVEL_TOOLCHAIN=gcc KORVEL_SOURCE=$source korvel_configure_windows "$build/$arch" "$arch" \
            -DKORVEL_BUILD_TESTS=OFF
        korvel_build "$build/$arch" korvel korvel_icon
    done
    korvel_quietly "package-${out#"$KORVEL_ROOT"/}" "$source/scripts/lib/package.sh" "$@" \
        --record "$released_record" "$out" "$build/x86_64" "$build/i686"
}

# --verify: two builds from scratch, in other places and settings, compared.
release_verify() {
    local top=$KORVEL_BUILD/verify first second different=0 file name arch dist key
    rm -rf "$top"
    first=$top/a
    second=$top/second-place/with-a-longer-name
    korvel_copy_sources "$KORVEL_ROOT" "$first/src"
    korvel_copy_sources "$KORVEL_ROOT" "$second/sources"
    release_build "$first/src" "$first/build" "$first/dist" ${sign:+--sign}
    # What the second build varies, besides the folder: the first runs with
    # the environment's umask and time zone, and no locale (POSIX).
    local umask=0077 zone=Pacific/Kiritimati locale=C.UTF-8
    (
        umask "$umask"
        export TZ=$zone LC_ALL=$locale
        # Nothing of the key reaches the second build.
        if [ -n "$sign" ]; then
            for key in $(compgen -e | grep -E '^KORVEL_(SIGN|GPG)_'); do
                unset "$key"
            done
        fi
        release_build "$second/sources" "$second/out/tree" "$second/out/dist" \
            ${sign:+--attach "$(echo "$first/dist"/korvel-*-signatures.tar)"}
    )
    compare() {
        if cmp -s "$1" "$2"; then
            printf '  same       %s\n' "$3"
        else
            printf '  DIFFERENT  %s\n' "$3"
            different=1
            diffoscope --text - "$1" "$2" || true
        fi
    }
    echo "release files, built in $first and $second${sign:+ (signed, and attached)};"
    echo "the second with umask $umask, TZ=$zone and LC_ALL=$locale:"
    for file in "$first/dist"/*; do
        name=$(basename "$file")
        if [ "$name" = SHA256SUMS.asc ]; then
            # Made anew at each signing: what counts is that it signs the other
            # build's sums too.
            if gpg --batch --quiet --verify "$file" "$second/out/dist/SHA256SUMS" 2>/dev/null; then
                printf "  verifies   %s (of the second build's SHA256SUMS)\n" "$name"
            else
                printf "  FAILS      %s (of the second build's SHA256SUMS)\n" "$name"
                different=1
            fi
            continue
        fi
        compare "$file" "$second/out/dist/$name" "$name"
    done
    for arch in x86_64 i686; do
        compare "$first/build/$arch/bin/korvel.exe" "$second/out/tree/$arch/bin/korvel.exe" \
            "korvel.exe as built ($arch)"
    done
    # An unsigned release of this commit in dist/ must be the same too.
    if [ -z "$sign" ] && [ ! -f "$release_dist/korvel-$version-signatures.tar" ] &&
        [ "$(sed -n 's/^Commit: //p' "$release_dist/$record_name" 2>/dev/null)" = \
            "$commit" ]; then
        echo "and dist/, a release of the same commit:"
        for file in "$first/dist"/*; do
            compare "$file" "$release_dist/$(basename "$file")" "$(basename "$file") in dist/"
        done
    fi
    echo
    echo "sizes and SHA-256:"
    for dist in "$first/dist" "$second/out/dist"; do
        echo "  $dist"
        (cd "$dist" && for f in korvel-*; do
            printf '    %8d  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)" "$f"
        done)
    done
    if [ "$different" -ne 0 ]; then
        korvel_log "the two builds differ"
        exit 1
    fi
    korvel_log "the two builds are the same, byte for byte"
}

usage="usage: $0 [--here | --packages DIR]"
usage+=" [--sign | --attach SIGNATURES [--no-openpgp] | --verify [--sign]]"
usage+=" [--allow-uncommitted] [--allow-source-date-epoch] | --save-packages DIR | --clean"
args=("$@")
verify='' sign='' attach='' here='' dirty_ok='' epoch_ok='' clean='' no_openpgp='' save='' saved=''
while [ $# -gt 0 ]; do
    case $1 in
        --verify) verify=1 ;;
        --sign) sign=1 ;;
        --here) here=1 ;;
        --clean) clean=1 ;;
        --no-openpgp) no_openpgp=1 ;;
        --allow-uncommitted) dirty_ok=1 ;;
        --allow-source-date-epoch) epoch_ok=1 ;;
        --attach)
            [ $# -ge 2 ] || { korvel_log "$usage"; exit 2; }
            attach=$(realpath "$2")
            shift
            ;;
        --save-packages | --packages)
            [ $# -ge 2 ] || { korvel_log "$usage"; exit 2; }
            [ "$1" = --packages ] || save=1
            saved=$(realpath -m "$2")
            shift
            ;;
        *) korvel_log "$usage"; exit 2 ;;
    esac
    shift
done
if { [ -n "$attach" ] && [ -n "$sign$verify" ]; } || { [ -n "$no_openpgp" ] && [ -z "$attach" ]; } ||
    { [ -n "$clean" ] && [ ${#args[@]} -ne 1 ]; } ||
    { [ -n "$save" ] && [ ${#args[@]} -ne 2 ]; } || { [ -n "$saved" ] && [ -n "$here" ]; }; then
    korvel_log "$usage"
    exit 2
fi
if [ -n "$clean" ]; then
    release_clean
    exit
fi
if [ -z "$here" ] && ! korvel_reference_here; then
    release_host_needs
fi
if [ -n "$saved" ] && [ -z "$save" ] && [ ! -d "$saved" ]; then
    korvel_log "no folder of saved packages $saved"
    exit 1
fi
if [ -n "$attach" ] && [ ! -f "$attach" ]; then
    korvel_log "no signatures file $attach"
    exit 1
fi
# Before the build, not after it.
if [ -n "$sign" ]; then
    korvel_signing_check
fi
version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\).*/\1/p' "$KORVEL_ROOT/CMakeLists.txt")
record_name=$(korvel_reference_record_name "$version")

# What --attach checks beside the signatures: the release's record, its sums
# and their OpenPGP signature, as published.
published=
if [ -n "$attach" ]; then
    published=$(dirname "$attach")
    if [ ! -f "$published/$record_name" ]; then
        korvel_log "no $record_name beside $attach: the release's record of its" \
            "environment is needed to rebuild it (it is published with the release)"
        exit 1
    fi
    if [ -z "$no_openpgp" ] && [ ! -f "$published/SHA256SUMS.asc" ]; then
        korvel_log "no SHA256SUMS.asc beside $attach: the release's sums cannot be checked" \
            "against the project's key (give --no-openpgp to rebuild without that check)"
        exit 1
    fi
fi

# Its trees (build/release, build/verify, the reference root) and dist/: one
# run at a time. The run in a sandbox here is the job of one that holds it.
[ "${KORVEL_SANDBOXED:-}" = here ] || korvel_lock release
release_start
if [ -n "$save" ]; then
    release_save_packages
elif [ -n "${KORVEL_SANDBOXED:-}" ]; then
    release_job release_here
elif [ -z "$here" ] && ! korvel_reference_here; then
    release_in_root
else
    release_in_sandbox
fi
