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
# (scripts/lib/signing.sh).
#
# Usage: scripts/lib/package.sh [--sign | --attach SIGNATURES] OUT X86_64_BUILD I686_BUILD
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$KORVEL_LIB/signing.sh"

usage="usage: $0 [--sign | --attach SIGNATURES] OUT X86_64_BUILD I686_BUILD"
signing= signatures=
case "${1:-}" in
    --sign) signing=sign; shift ;;
    --attach) signing=attach; signatures=$(realpath "${2:?$usage}"); shift 2 ;;
esac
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

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
remove_release() {
    rm -rf "$stage" "$out"/korvel-*.zip "$out"/korvel-*-setup.exe "$out"/korvel-*-signatures.tar \
        "$out"/SHA256SUMS*
}
# A run that fails leaves no release files, signed or not, and no secret.
trap 'status=$?; korvel_signing_end; [ $status -eq 0 ] || remove_release' EXIT
# Before the old release goes: the signatures may be the ones in OUT.
if [ -n "$signing" ]; then
    korvel_signing_start "$signing" "$version" "$signatures"
fi
remove_release
mkdir -p "$stage"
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
    python3 "$KORVEL_LIB/make-zip.py" "$out/korvel-$version-windows-$arch.zip" \
        "$SOURCE_DATE_EPOCH" "$folder" korvel.exe korvel.ico README.txt
done

setup=korvel-$version-setup.exe
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$setup" \
    ${signing:+-DSIGN="$KORVEL_LIB/sign-file"} "$KORVEL_ROOT/packaging/korvel.nsi" >&2
released=("korvel-$version-windows-x86_64.zip" "korvel-$version-windows-i686.zip" "$setup")
if [ -n "$signing" ]; then
    korvel_sign "$setup" "$out/$setup"
    released+=("korvel-$version-signatures.tar")
    korvel_signing_pack "$out/korvel-$version-signatures.tar"
fi

rm -rf "$stage"
(cd "$out" && sha256sum "${released[@]}" >SHA256SUMS)
if [ "$signing" = sign ]; then
    korvel_signing_sums "$out/SHA256SUMS"
fi
korvel_log "wrote $out: $(cd "$out" && echo korvel-* SHA256SUMS*)"
