#!/usr/bin/env bash
# Start-up cost of tavoH against the floor, a C program that does the same fopen, two fscanf
# reads and one fputs, side by side on the same input, in two pairs:
#   - the release build's tavoH (linked statically) against the floor linked statically;
#   - a plain default build's tavoH (`cmake -B DIR`, no preset, no build type) against the
#     floor linked dynamically, as a packager or a newcomer would build them.
# For each pair: instructions counted by callgrind (repeatable), and wall time, the median of
# interleaved runs.
# Usage: bench/startup.sh [RUNS]   (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}
command -v valgrind > /dev/null || { echo "startup.sh needs valgrind (apt-get install valgrind)" >&2; exit 2; }
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
cmake -S . -B build/plain -G Ninja -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_TOOLS=OFF -DTAVO_BUILD_BENCH=ON > /dev/null
cmake --build build/plain > /dev/null
release=$PWD/build/release/bin plain=$PWD/build/plain/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0 0 4 4\n0 4 4 0\n' > "$work/tavo.sis"

instructions() {  # PROGRAM
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null) |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
compare() {  # LABEL PROGRAM FLOOR
    local ip ic
    ip=$(instructions "$2")
    ic=$(instructions "$3")
    echo "$1 instructions: tavoH $ip, floor $ic, ratio $(awk -v a="$ip" -v b="$ic" 'BEGIN { printf "%.3f", a / b }')"
    echo -n "$1 "
    "$release/tavo_startup_timer" "$work" "$runs" "$2" "$3"
}
echo "dynamic dependencies of the plain build's tavoH: $(readelf -d "$plain/tavoH" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)"
compare "static (release build):" "$release/tavoH" "$release/tavo_floor"
compare "dynamic (plain default build):" "$plain/tavoH" "$plain/tavo_floor_dynamic"
