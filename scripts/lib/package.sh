#!/usr/bin/env bash
# Makes the release files from a 64-bit and a 32-bit build tree: the two
# portable zips, the installer for both widths and SHA256SUMS. The same
# sources give the same bytes: every time in them is SOURCE_DATE_EPOCH (by
# default the last commit's time), entries go in a fixed order, and nothing
# of the folders, the user or the clock gets in.
#
# With --sign, or --attach and the signatures file of a signed release, the
# programs, the uninstaller and the installer are signed, each before what
# packs it, and the signatures are a release file of their own
# (scripts/lib/signing.sh). --record adds the record of the build's
# environment as a release file; --expect compares every file with a
# published SHA256SUMS (and takes its SHA256SUMS.asc, when the sums are the
# same).
#
# The release is made in a folder beside OUT and moved into OUT only when it
# is whole: a run that fails, or is interrupted, leaves OUT as it was.
#
# Usage: scripts/lib/package.sh [--sign | --attach SIGNATURES] [--record FILE]
#            [--expect SHA256SUMS] OUT X86_64_BUILD I686_BUILD

# Before any program starts: a secret given in the environment leaves it.
source "${0%/*}/secrets.sh"
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$KORVEL_LIB/signing.sh"

usage="usage: $0 [--sign | --attach SIGNATURES] [--record FILE] [--expect SHA256SUMS] OUT"
usage+=" X86_64_BUILD I686_BUILD"
signing='' signatures='' record='' expect=''
while [ $# -gt 3 ]; do
    case $1 in
        --sign) signing=sign; shift ;;
        --attach) signing=attach; signatures=$(realpath "${2:?$usage}"); shift 2 ;;
        --record) record=$(realpath "${2:?$usage}"); shift 2 ;;
        --expect) expect=$(realpath "${2:?$usage}"); shift 2 ;;
        *) break ;;
    esac
done
[ $# -eq 3 ] || { korvel_log "$usage"; exit 2; }
out=$1
declare -A build=([x86_64]=$2 [i686]=$3)

version=$(cat "${build[x86_64]}/korvel-version.txt")
if [ "$(cat "${build[i686]}/korvel-version.txt")" != "$version" ]; then
    korvel_log "the two build trees are of different versions"
    exit 1
fi
SOURCE_DATE_EPOCH=$(korvel_source_date_epoch)
export SOURCE_DATE_EPOCH

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# Beside OUT, so that the files move into it at the end without a copy; and
# the temporary folder of every program run from here (makensis's too).
# The signing's secrets stay in the temporary folder given, outside the tree.
work=$(mktemp -d "$(dirname "$out")/.$(basename "$out").new.XXXXXXXX")
new=$work/release
stage=$work/stage
export KORVEL_PRIVATE_TMPDIR=${KORVEL_PRIVATE_TMPDIR:-${TMPDIR:-/tmp}}
export TMPDIR=$work/tmp
mkdir "$new" "$stage" "$TMPDIR"
# Whatever ends the run, nothing of it is left: no secret, no half-made file;
# and a second signal does not cut the cleaning short.
trap 'trap "" INT TERM; korvel_signing_end; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$signing" ]; then
    korvel_signing_start "$signing" "$version" "$signatures"
fi
# strip writes SOURCE_DATE_EPOCH into the PE header as the time stamp (the
# linker wrote none).
for arch in x86_64 i686; do
    mkdir -p "$stage/$arch"
    "$arch-w64-mingw32-strip" -o "$stage/$arch/korvel.exe" "${build[$arch]}/bin/korvel.exe"
    if [ -n "$signing" ]; then
        korvel_sign "$arch/korvel.exe" "$stage/$arch/korvel.exe"
    fi
done
cp "${build[x86_64]}/korvel.ico" "$stage/korvel.ico"
# Windows line ends, for Notepad.
sed 's/$/\r/' "$KORVEL_ROOT/packaging/README.txt" >"$stage/README.txt"
chmod -R u=rwX,go=rX "$stage"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

for arch in x86_64 i686; do
    folder=$stage/korvel-$version-windows-$arch
    mkdir "$folder"
    cp -p "$stage/$arch/korvel.exe" "$stage/korvel.ico" "$stage/README.txt" "$folder/"
    python3 "$KORVEL_LIB/make-zip.py" "$new/korvel-$version-windows-$arch.zip" \
        "$SOURCE_DATE_EPOCH" "$folder" korvel.exe korvel.ico README.txt
done

setup=korvel-$version-setup.exe
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$new/$setup" \
    ${signing:+-DSIGN="$KORVEL_LIB/sign-file"} "$KORVEL_ROOT/packaging/korvel.nsi" >&2
released=("korvel-$version-windows-x86_64.zip" "korvel-$version-windows-i686.zip" "$setup")
if [ -n "$signing" ]; then
    korvel_sign "$setup" "$new/$setup"
    released+=("korvel-$version-signatures.tar")
    korvel_signing_pack "$new/korvel-$version-signatures.tar"
fi
if [ -n "$record" ]; then
    cp "$record" "$new/"
    released+=("$(basename "$record")")
fi

(cd "$new" && sha256sum "${released[@]}" >SHA256SUMS)
if [ -n "$expect" ]; then
    # Every file that the published sums list must be here, with those bytes.
    if ! (cd "$new" && sha256sum --quiet --strict -c "$expect") >"$work/check" 2>&1; then
        sed 's/^/== /' "$work/check" >&2
        korvel_log "the rebuilt release is not the published one of" \
            "${KORVEL_RELEASE_SHOWN:-$(dirname "$expect")}/SHA256SUMS (files above)"
        exit 1
    fi
    if cmp -s "$expect" "$new/SHA256SUMS" && [ -f "$expect.asc" ]; then
        cp "$expect.asc" "$new/SHA256SUMS.asc"
    fi
fi
if [ "$signing" = sign ]; then
    korvel_signing_sums "$new/SHA256SUMS"
fi

# The release is whole: it replaces the one in OUT, with the signals that
# would stop it half-way held off (the record's former name, .buildinfo,
# among the old files).
trap '' INT TERM
mkdir -p "$out"
for old in "$out"/korvel-*.zip "$out"/korvel-*-setup.exe "$out"/korvel-*-signatures.tar \
    "$out"/korvel-*-build-record.txt "$out"/korvel-*.buildinfo "$out"/SHA256SUMS \
    "$out"/SHA256SUMS.asc; do
    [ -e "$old" ] && [ ! -e "$new/$(basename "$old")" ] && rm -f "$old"
done
mv -f "$new"/* "$out/"
korvel_log "wrote $(korvel_shown "$out"): $(cd "$out" && echo korvel-* SHA256SUMS*)"
