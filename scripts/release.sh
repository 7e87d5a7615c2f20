#!/usr/bin/env bash
# Builds the Windows downloads: Release at both widths, then the portable zips,
# the installer, the record of the environment that built them and SHA256SUMS
# (scripts/lib/package.sh), in the reference environment
# (scripts/lib/reference.sh): a Debian 12 root kept in build/reference, made
# the first time, unless this system is that environment itself (or --here).
#
#   scripts/release.sh           builds in build/release and writes dist/
#   scripts/release.sh --sign    the same, signed with the key that the
#                                environment names (scripts/lib/signing.sh),
#                                and writes the signatures as a release file
#   scripts/release.sh --attach SIGNATURES
#                                the same, unsigned, with the signatures of a
#                                signed release attached: the signed release,
#                                byte for byte, without the key. The release's
#                                record and SHA256SUMS (and .asc) beside
#                                SIGNATURES are checked first and the rebuilt
#                                files against them
#   scripts/release.sh --verify  builds the same sources twice from scratch, in
#                                two folders of different names and depths, with
#                                a different umask, time zone and locale, and
#                                compares every file; a difference is shown by
#                                diffoscope and fails the command
#   scripts/release.sh --verify --sign
#                                the same, the first build signed and the second
#                                built without the key and the first one's
#                                signatures attached
#
# --verify and --attach first compare the release's record (dist/'s, or the
# one beside SIGNATURES) with the environment in use, and stop at a package
# that differs. A work tree with uncommitted changes, or a SOURCE_DATE_EPOCH
# other than the commit's time, is refused unless --allow-uncommitted or
# --allow-source-date-epoch asks for it; the record then says so. --here
# builds with this system's packages, whatever they are (the tests do).

# Before any program starts: a secret given in the environment leaves it.
source "${0%/*}/lib/secrets.sh"
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$KORVEL_LIB/signing.sh"
source "$KORVEL_LIB/reference.sh"

usage="usage: $0 [--sign | --attach SIGNATURES] | --verify [--sign]"
usage+=" [--here] [--allow-uncommitted] [--allow-source-date-epoch]"
args=("$@")
verify= sign= attach= here= dirty_ok= epoch_ok=
while [ $# -gt 0 ]; do
    case $1 in
        --verify) verify=1 ;;
        --sign) sign=1 ;;
        --here) here=1 ;;
        --allow-uncommitted) dirty_ok=1 ;;
        --allow-source-date-epoch) epoch_ok=1 ;;
        --attach)
            [ $# -ge 2 ] || { korvel_log "$usage"; exit 2; }
            attach=$(realpath "$2")
            shift
            ;;
        *) korvel_log "$usage"; exit 2 ;;
    esac
    shift
done
if [ -n "$attach" ] && [ -n "$sign$verify" ]; then
    korvel_log "$usage"
    exit 2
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

# What --attach checks beside the signatures: the release's record, its sums
# and their OpenPGP signature, as published.
published=
if [ -n "$attach" ]; then
    published=$(dirname "$attach")
    if [ ! -f "$published/korvel-$version.buildinfo" ]; then
        korvel_log "no korvel-$version.buildinfo beside $attach: the release's record of its" \
            "environment is needed to rebuild it (it is published with the release)"
        exit 1
    fi
fi

# ------------------------------------------------- the reference environment

if [ -z "$here" ] && ! korvel_reference_here; then
    if [ "$(id -u)" -ne 0 ]; then
        korvel_log "building in the reference environment (a Debian $KORVEL_REFERENCE_DEBIAN root)" \
            "needs root, for debootstrap, chroot and mount; or give --here"
        exit 1
    fi
    korvel_lock release
    reference=$KORVEL_BUILD/reference
    root=$reference/root-$KORVEL_REFERENCE_DEBIAN
    inner=
    # A run still going in the root is asked to end (its handlers leave
    # dist/ as it was) and waited for, before the root is released.
    leave() {
        local pid
        if [ -n "$inner" ]; then
            for pid in $(ls /proc | grep -E '^[0-9]+$'); do
                [ "$(readlink "/proc/$pid/root" 2>/dev/null)" != "$root" ] ||
                    kill -TERM "$pid" 2>/dev/null || true
            done
            wait "$inner" 2>/dev/null || true
        fi
        korvel_root_release "$root"
    }
    trap leave EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    korvel_reference_root "$root" "$reference/archives"
    # The checkout, as /korvel; the given signatures and their neighbours are
    # copied in, from wherever they are.
    mkdir -p "$root/korvel"
    mount --bind "$KORVEL_ROOT" "$root/korvel"
    KORVEL_ROOT_MOUNTS[$root]+=" $root/korvel"
    inside=()
    previous=
    for arg in "${args[@]}"; do
        if [ "$previous" = --attach ]; then
            rm -rf "$reference/given"
            mkdir -p "$reference/given"
            cp "$attach" "$reference/given/"
            for f in korvel-$version.buildinfo SHA256SUMS SHA256SUMS.asc; do
                [ ! -f "$published/$f" ] || cp "$published/$f" "$reference/given/"
            done
            arg=/korvel/${reference#"$KORVEL_ROOT"/}/given/$(basename "$attach")
        fi
        previous=$arg
        inside+=("$(printf %q "$arg")")
    done
    # A SOURCE_DATE_EPOCH given here is given there; so are the key's
    # settings, its files copied into a private folder of the root's, and
    # the secrets as files there.
    settings=(KORVEL_BUILD="/korvel/${reference#"$KORVEL_ROOT"/}/build")
    [ -z "${SOURCE_DATE_EPOCH+set}" ] || settings+=("SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH")
    keys=$(mktemp -d "$root/tmp/korvel-signing-keys.XXXXXXXX")
    trap 'leave; rm -rf "$keys"' EXIT
    if [ -n "$sign" ]; then
        korvel_signing_secrets "$keys"
        for name in KORVEL_SIGN_PKCS12 KORVEL_SIGN_CERTS KORVEL_SIGN_PASSWORD_FILE \
            KORVEL_GPG_PASSPHRASE_FILE; do
            [ -n "${!name:-}" ] || continue
            file=${!name}
            if [ "$(dirname "$file")" != "$keys" ]; then
                cp "$file" "$keys/$name"
                file=$keys/$name
            fi
            settings+=("$name=${file#"$root"}")
        done
        for name in KORVEL_SIGN_PKCS11_MODULE KORVEL_SIGN_PKCS11_KEY KORVEL_SIGN_PKCS11_ENGINE \
            KORVEL_SIGN_TIMESTAMP KORVEL_GPG_KEY; do
            [ -z "${!name:-}" ] || settings+=("$name=${!name}")
        done
        if [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ] && [ ! -r "$root$KORVEL_SIGN_PKCS11_MODULE" ]; then
            korvel_log "the token's module $KORVEL_SIGN_PKCS11_MODULE is not in the reference" \
                "environment: install its package there (docs/release.md, Making a release)"
            exit 1
        fi
    fi
    # The OpenPGP keys, to sign with or to check SHA256SUMS.asc with: the
    # caller's, without the agent's sockets (and, to check, without the
    # secret keys).
    if { [ -n "$sign" ] && [ -n "${KORVEL_GPG_KEY:-}" ]; } ||
        { [ -n "$attach" ] && [ -f "$published/SHA256SUMS.asc" ]; }; then
        if [ ! -d "${GNUPGHOME:-$HOME/.gnupg}" ]; then
            korvel_log "no OpenPGP keys in ${GNUPGHOME:-$HOME/.gnupg}, to" \
                "${sign:+sign SHA256SUMS with}${attach:+check $published/SHA256SUMS.asc with}:" \
                "${attach:+import the key of the release first (docs/install.md, Checking a download on Linux)}"
            exit 1
        fi
        mkdir -m 700 "$keys/gnupg"
        tar -cf - -C "${GNUPGHOME:-$HOME/.gnupg}" --exclude='S.*' \
            ${attach:+--exclude=private-keys-v1.d} . | tar -xf - -C "$keys/gnupg"
        settings+=("GNUPGHOME=${keys#"$root"}/gnupg")
    fi
    korvel_log "building in the reference environment, $root"
    korvel_root_run "$root" /korvel "$(printf '%q ' "${settings[@]}") exec scripts/release.sh ${inside[*]}" &
    inner=$!
    status=0
    wait "$inner" || status=$?
    inner=
    exit "$status"
fi

# ------------------------------------------------------------- built here

gpg=
[ -n "$sign" ] && [ -n "${KORVEL_GPG_KEY:-}" ] && gpg=1
pkcs11=
[ -n "$sign" ] && [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ] && pkcs11=1
if [ -n "$here" ]; then
    korvel_packages
fi
korvel_install "${KORVEL_RELEASE_PACKAGES[@]}" ${verify:+diffoscope-minimal} \
    ${sign:+osslsigncode} ${gpg:+gpg gpg-agent} ${pkcs11:+libengine-pkcs11-openssl} \
    ${sign:+python3-cryptography} ${attach:+python3-cryptography gpg} \
# Its own trees (build/release, build/verify) and dist/: one run at a time.
korvel_lock release

# The private folder: the secrets given in the environment, as files, and
# the record; gone on exit. A signal ends the run, and with it the children
# (korvel_quietly waits on them).
private=$(mktemp -d "${TMPDIR:-/tmp}/korvel-release.XXXXXXXX")
KORVEL_STOPPABLE=1
trap 'korvel_quietly_stop; rm -rf "$private"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
korvel_signing_secrets "$private"
# The temporary folder of everything started from here, the compilers'
# included: gone with the private folder.
mkdir "$private/tmp"
export TMPDIR=$private/tmp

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
record=$private/korvel-$version.buildinfo
korvel_reference_record "$version" "$commit" "$tree" "$epoch" >"$record"
against=
if [ -n "$published" ]; then
    against=$published/korvel-$version.buildinfo
elif [ -n "$verify" ] && [ -f "$KORVEL_ROOT/dist/korvel-$version.buildinfo" ]; then
    against=$KORVEL_ROOT/dist/korvel-$version.buildinfo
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
    korvel_log "this environment is the one of $against"
fi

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
        --record "$record" "$out" "$build/x86_64" "$build/i686"
}

if [ -z "$verify" ]; then
    expect=()
    if [ -n "$published" ]; then
        if [ -f "$published/SHA256SUMS.asc" ]; then
            if ! gpg --batch --quiet --verify "$published/SHA256SUMS.asc" "$published/SHA256SUMS" \
                2>"$private/gpg.log"; then
                cat "$private/gpg.log" >&2
                korvel_log "$published/SHA256SUMS.asc does not verify SHA256SUMS (gpg's output" \
                    "above; is the release's OpenPGP key imported?)"
                exit 1
            fi
        fi
        if [ -f "$published/SHA256SUMS" ]; then
            for f in "$(basename "$attach")" "korvel-$version.buildinfo"; do
                if ! (cd "$published" && grep -E "^[0-9a-f]{64}  $f\$" SHA256SUMS |
                    sha256sum --quiet --strict -c) >/dev/null 2>&1; then
                    korvel_log "$published/$f is not the file that $published/SHA256SUMS lists"
                    exit 1
                fi
            done
            expect=(--expect "$published/SHA256SUMS")
        else
            korvel_log "no SHA256SUMS beside $attach: the rebuilt files are checked by their" \
                "signatures only"
        fi
    fi
    release_build "$KORVEL_ROOT" "$KORVEL_BUILD/release" "$KORVEL_ROOT/dist" ${sign:+--sign} \
        ${attach:+--attach "$attach"} "${expect[@]}"
    cat "$KORVEL_ROOT/dist/SHA256SUMS"
    exit 0
fi

# The files git tracks, as they are in the work tree.
copy_sources() {
    mkdir -p "$1"
    git -C "$KORVEL_ROOT" ls-files -z | (cd "$KORVEL_ROOT" && xargs -0 tar -cf - --) |
        tar -xf - -C "$1"
}

top=$KORVEL_BUILD/verify
rm -rf "$top"
first=$top/a
second=$top/second-place/with-a-longer-name
copy_sources "$first/src"
copy_sources "$second/sources"
release_build "$first/src" "$first/build" "$first/dist" ${sign:+--sign}
(
    umask 0077
    export TZ=Pacific/Kiritimati LC_ALL=C
    # Nothing of the key reaches the second build.
    if [ -n "$sign" ]; then
        for key in $(compgen -e | grep -E '^KORVEL_(SIGN|GPG)_'); do
            unset "$key"
        done
    fi
    release_build "$second/sources" "$second/out/tree" "$second/out/dist" \
        ${sign:+--attach "$(echo "$first/dist"/korvel-*-signatures.tar)"}
)

different=0
compare() {
    if cmp -s "$1" "$2"; then
        printf '  same       %s\n' "$3"
    else
        printf '  DIFFERENT  %s\n' "$3"
        different=1
        diffoscope --text - "$1" "$2" || true
    fi
}
echo "release files, built in $first and $second${sign:+ (signed, and attached)}:"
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
