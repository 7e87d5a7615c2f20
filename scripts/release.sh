#!/usr/bin/env bash
# Builds the Windows downloads: Release at both widths, then the portable zips,
# the installer and SHA256SUMS (scripts/lib/package.sh).
#
#   scripts/release.sh           builds in build/release and writes dist/
#   scripts/release.sh --sign    the same, signed with the key that the
#                                environment names (scripts/lib/signing.sh),
#                                and writes the signatures as a release file
#   scripts/release.sh --attach SIGNATURES
#                                the same, unsigned, with the signatures of a
#                                signed release attached: the signed release,
#                                byte for byte, without the key
#   scripts/release.sh --verify  builds the same sources twice from scratch, in
#                                two folders of different names and depths, with
#                                a different umask, time zone and locale, and
#                                compares every file; a difference is shown by
#                                diffoscope and fails the command
#   scripts/release.sh --verify --sign
#                                the same, the first build signed and the second
#                                built without the key and the first one's
#                                signatures attached
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$KORVEL_LIB/signing.sh"

usage="usage: $0 [--sign | --attach SIGNATURES] | --verify [--sign]"
verify= sign= attach=
while [ $# -gt 0 ]; do
    case $1 in
        --verify) verify=1 ;;
        --sign) sign=1 ;;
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

gpg=
[ -n "$sign" ] && [ -n "${KORVEL_GPG_KEY:-}" ] && gpg=1
pkcs11=
[ -n "$sign" ] && [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ] && pkcs11=1
korvel_packages ${verify:+diffoscope-minimal} ${sign:+osslsigncode} ${gpg:+gpg gpg-agent} \
    ${pkcs11:+libengine-pkcs11-openssl}
# Its own trees (build/release, build/verify) and dist/: one run at a time.
korvel_lock release

# Builds the sources in SOURCE into BUILD/x86_64 and BUILD/i686 and packages
# them into OUT, with package.sh's signing options, if any.
release_build() {
    local source=$1 build=$2 out=$3 arch
    shift 3
    for arch in x86_64 i686; do
        KORVEL_SOURCE=$source korvel_configure_windows "$build/$arch" "$arch" \
            -DKORVEL_BUILD_TESTS=OFF
        korvel_build "$build/$arch" korvel korvel_icon
    done
    korvel_quietly "package-${out#"$KORVEL_ROOT"/}" "$source/scripts/lib/package.sh" "$@" "$out" \
        "$build/x86_64" "$build/i686"
}

SOURCE_DATE_EPOCH=$(korvel_source_date_epoch)
export SOURCE_DATE_EPOCH

if [ -z "$verify" ]; then
    release_build "$KORVEL_ROOT" "$KORVEL_BUILD/release" "$KORVEL_ROOT/dist" ${sign:+--sign} \
        ${attach:+--attach "$attach"}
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
