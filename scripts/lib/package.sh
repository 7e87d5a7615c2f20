#!/usr/bin/env bash
# Makes the release files from a 64-bit and a 32-bit build tree: the two
# portable zips, the installer for both widths and SHA256SUMS. The same
# sources give the same bytes: every time in them is SOURCE_DATE_EPOCH (by
# default the last commit's time), entries go in a fixed order, and nothing
# of the folders, the user or the clock gets in.
#
# Usage: scripts/lib/package.sh OUT X86_64_BUILD I686_BUILD
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ $# -eq 3 ] || { korvel_log "usage: $0 OUT X86_64_BUILD I686_BUILD"; exit 2; }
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
rm -rf "$stage" "$out"/korvel-*.zip "$out"/korvel-*-setup.exe "$out/SHA256SUMS"
mkdir -p "$stage"
# strip writes SOURCE_DATE_EPOCH into the PE header as the time stamp (the
# linker wrote none).
for arch in x86_64 i686; do
    mkdir -p "$stage/$arch"
    "$arch-w64-mingw32-strip" -o "$stage/$arch/korvel.exe" "${build[$arch]}/bin/korvel.exe"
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

makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" \
    -DOUTFILE="$out/korvel-$version-setup.exe" "$KORVEL_ROOT/packaging/korvel.nsi" >&2

rm -rf "$stage"
(cd "$out" && sha256sum "korvel-$version-windows-x86_64.zip" "korvel-$version-windows-i686.zip" \
    "korvel-$version-setup.exe" >SHA256SUMS)
korvel_log "wrote $out: $(cd "$out" && echo korvel-* SHA256SUMS)"
