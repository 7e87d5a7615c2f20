#!/usr/bin/env bash
# Benchmarks the release korvel.exe against the bare window programs in bench/:
# start-up, response and memory under Wine, alternating the programs, then the
# stripped sizes of both widths. Prints figures; fails only if something is
# broken, never because a machine is slow.
#
# Usage: scripts/bench.sh [runs]   (runs of each program, 30 by default)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

# shellcheck disable=SC2119 # the project's packages alone
korvel_packages
# It runs the programs of both trees: nobody may rebuild them meanwhile.
korvel_lock "$(korvel_tree_name x86_64)" "$(korvel_tree_name i686)" wine-bench

targets=(korvel bench_baseline bench_baseline_comdlg32)
for arch in x86_64 i686; do
    korvel_configure_windows "$(korvel_tree "$arch")" "$arch"
    extra=()
    [ "$arch" = x86_64 ] && extra=(bench_driver korvel_desktop_keeper)
    korvel_build "$(korvel_tree "$arch")" "${targets[@]}" "${extra[@]}"
done
# A prefix of its own: its Wine server serves nothing else while we time, and
# stopping it at the end stops nobody else's tests.
korvel_wine_session "$KORVEL_BUILD/wine-bench" private \
    "$(korvel_tree x86_64)/bin/korvel_desktop_keeper.exe"

# Started beside an icon, as scripts/run.sh starts it, so that the icon load
# from the working directory is timed too.
korvel_icon "$KORVEL_BUILD/bench-run" "$(korvel_tree x86_64)"
korvel_log "running the benchmark under Wine"
cd "$KORVEL_BUILD/bench-run"
korvel_wine "$(korvel_tree x86_64)/bin/bench_driver.exe" "$@"

# Sizes as shipped: a stripped copy of each program.
stripped=$KORVEL_BUILD/bench-stripped
mkdir -p "$stripped"
declare -A size
for arch in x86_64 i686; do
    for target in "${targets[@]}"; do
        "$arch-w64-mingw32-strip" -o "$stripped/$target-$arch.exe" \
            "$(korvel_tree "$arch")/bin/$target.exe"
        size[$target-$arch]=$(stat -c %s "$stripped/$target-$arch.exe")
    done
done
echo
echo "size: stripped executable, bytes"
printf '  %-18s %10s %10s %10s %10s\n' "" x86_64 /baseline i686 /baseline
for target in "${targets[@]}"; do
    label=${target#bench_}
    printf '  %-18s' "${label/_comdlg32/+comdlg32}"
    for arch in x86_64 i686; do
        printf ' %10d %10.3f' "${size[$target-$arch]}" \
            "$(awk "BEGIN { print ${size[$target-$arch]} / ${size[bench_baseline-$arch]} }")"
    done
    echo
done

# Whatever the program imports must ship with the system: the compiler's
# runtime DLLs (libgcc_s, libstdc++, libwinpthread) would not.
echo
echo "DLLs imported by korvel.exe:"
for arch in x86_64 i686; do
    dlls=$("$arch-w64-mingw32-objdump" -p "$stripped/korvel-$arch.exe" |
        sed -n 's/^\tDLL Name: //p' | sort -f | tr '\n' ' ')
    verdict="system DLLs only"
    grep -qi '\blib' <<<"$dlls" && verdict="NOT only system DLLs"
    printf '  %-7s %s(%s)\n' "$arch" "$dlls" "$verdict"
done
# The library loaded at first use is named only in the program's data: look for the name.
echo "loaded on first use:"
for arch in x86_64 i686; do
    printf '  %-7s %s\n' "$arch" \
        "$(grep -aoi 'comdlg32\.dll' "$stripped/korvel-$arch.exe" | sort -u | tr '\n' ' ')"
done
