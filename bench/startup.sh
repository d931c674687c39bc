#!/usr/bin/env bash
# Start-up cost of tavoH against the floor: a statically linked C program that does the same
# fopen, two fscanf reads and one fputs. Both run side by side on the same input:
#   instructions, counted by callgrind (repeatable), and wall time, median of interleaved runs.
# Usage: bench/startup.sh [RUNS]   (builds the release preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}
command -v valgrind > /dev/null || { echo "startup.sh needs valgrind (apt-get install valgrind)" >&2; exit 2; }
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
bin=$PWD/build/release/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0 0 4 4\n0 4 4 0\n' > "$work/tavo.sis"

instructions() {  # PROGRAM
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null) |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
ih=$(instructions "$bin/tavoH")
ic=$(instructions "$bin/tavo_floor")
echo "instructions: tavoH $ih, floor $ic, ratio $(awk -v a="$ih" -v b="$ic" 'BEGIN { printf "%.3f", a / b }')"
"$bin/tavo_startup_timer" "$work" "$runs" "$bin/tavoH" "$bin/tavo_floor"
