#!/usr/bin/env bash
# Benchmarks the release korvel.exe against the bare window programs in bench/:
# start-up, response and memory under Wine, alternating the programs, then the
# stripped sizes of both widths. Prints figures; fails only if something is
# broken, never because a machine is slow.
#
# Usage: scripts/bench.sh [runs]   (runs of each program, 30 by default)
set -euo pipefail
source "$(dirname "$0")/common.sh"

korvel_packages
trap korvel_cleanup EXIT
# A prefix of its own: its Wine server serves nothing else while we time, and
# stopping it at the end stops nobody else's tests.
korvel_prefix "$KORVEL_BUILD/wine-bench" desktop
korvel_display

targets=(korvel bench_baseline bench_baseline_comdlg32)
for arch in x86_64 i686; do
    korvel_configure "$KORVEL_BUILD/$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchain-$arch-w64-mingw32.cmake"
    korvel_log "building $arch"
    extra=()
    [ "$arch" = x86_64 ] && extra=(bench_driver)
    cmake --build "$KORVEL_BUILD/$arch" --target "${targets[@]}" "${extra[@]}" >/dev/null
done

# Started in the source root, where korvel.ico lives, as a user would start it.
korvel_log "running the benchmark under Wine"
cd "$KORVEL_ROOT"
wine "$KORVEL_BUILD/x86_64/bin/bench_driver.exe" "$@"

# Sizes as shipped: a stripped copy of each program.
echo
echo "size: stripped executable, bytes"
printf '  %-18s %10s %10s %12s\n' "" x86_64 i686 "x86_64 KiB"
stripped=$KORVEL_BUILD/bench-stripped
mkdir -p "$stripped"
declare -A size
for arch in x86_64 i686; do
    for target in "${targets[@]}"; do
        "$arch-w64-mingw32-strip" -o "$stripped/$target-$arch.exe" \
            "$KORVEL_BUILD/$arch/bin/$target.exe"
        size[$target-$arch]=$(stat -c %s "$stripped/$target-$arch.exe")
    done
done
for target in "${targets[@]}"; do
    label=${target#bench_}
    printf '  %-18s %10d %10d %12.1f\n' "${label/_comdlg32/+comdlg32}" \
        "${size[$target-x86_64]}" "${size[$target-i686]}" \
        "$(awk "BEGIN { print ${size[$target-x86_64]} / 1024 }")"
done
for arch in x86_64 i686; do
    printf '  korvel/baseline %s: %.2f\n' "$arch" \
        "$(awk "BEGIN { print ${size[korvel-$arch]} / ${size[bench_baseline-$arch]} }")"
done

# Whatever the program imports must ship with the system.
echo
echo "DLLs imported by korvel.exe:"
for arch in x86_64 i686; do
    printf '  %-7s %s\n' "$arch" "$("$arch-w64-mingw32-objdump" -p "$stripped/korvel-$arch.exe" |
        sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')"
done
