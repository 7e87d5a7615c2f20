#!/usr/bin/env bash
# Builds the Windows downloads: Release at both widths, then the portable zips,
# the installer and SHA256SUMS (scripts/lib/package.sh).
#
#   scripts/release.sh           builds in build/release and writes dist/
#   scripts/release.sh --verify  builds the same sources twice from scratch, in
#                                two folders of different names and depths, with
#                                a different umask, time zone and locale, and
#                                compares every file; a difference is shown by
#                                diffoscope and fails the command
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

verify=
case "${1:-}" in
    "") ;;
    --verify) verify=1 ;;
    *) korvel_log "usage: $0 [--verify]"; exit 2 ;;
esac

korvel_packages ${verify:+diffoscope-minimal}
# Its own trees (build/release, build/verify) and dist/: one run at a time.
korvel_lock release

# Builds the sources in SOURCE into BUILD/x86_64 and BUILD/i686 and packages them into OUT.
release_build() {
    local source=$1 build=$2 out=$3 arch
    for arch in x86_64 i686; do
        KORVEL_SOURCE=$source korvel_configure_windows "$build/$arch" "$arch" \
            -DKORVEL_BUILD_TESTS=OFF
        korvel_build "$build/$arch" korvel korvel_icon
    done
    korvel_quietly "package-${out#"$KORVEL_ROOT"/}" "$source/scripts/lib/package.sh" "$out" \
        "$build/x86_64" "$build/i686"
}

SOURCE_DATE_EPOCH=$(korvel_source_date_epoch)
export SOURCE_DATE_EPOCH

if [ -z "$verify" ]; then
    release_build "$KORVEL_ROOT" "$KORVEL_BUILD/release" "$KORVEL_ROOT/dist"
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
release_build "$first/src" "$first/build" "$first/dist"
(
    umask 0077
    export TZ=Pacific/Kiritimati LC_ALL=C
    release_build "$second/sources" "$second/out/tree" "$second/out/dist"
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
echo "release files, built in $first and $second:"
for file in "$first/dist"/*; do
    name=$(basename "$file")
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
