#!/usr/bin/env bash
# What --export adds to a tavo-hunt run: the same hunt (in the export's default range, no check
# on the built programs) with and without writing the package, alternated for a few rounds,
# the best of each kept, side by side.
# Usage: bench/export.sh [ROUNDS]   (default 10; builds the release preset first)
rounds=${1:-10}
source "$(dirname "$0")/common.sh"
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

hunt="" export=""
for _ in $(seq "$rounds"); do
    start=$(now)
    "$bin/tavo-hunt" --no-check --max-span 1518500249 > /dev/null
    hunt=$(best "$hunt" "$(since "$start")")
    start=$(now)
    "$bin/tavo-hunt" --no-check --export "$work/problem" --force > /dev/null
    export=$(best "$export" "$(since "$start")")
done
awk -v h="$hunt" -v e="$export" -v n="$rounds" 'BEGIN {
    printf "best of %d: tavo-hunt %.3f s, tavo-hunt --export %.3f s: the export adds %.3f s\n", n, h, e, e - h
}'
