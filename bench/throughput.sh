#!/usr/bin/env bash
# Throughput of tavo-matrix against a plain sequential shell loop doing the same work (copy the
# input into a scratch directory, run the program, read the answer), side by side on the same
# inputs, every program of the family each; then tavo-matrix with one job against all hardware threads.
# Usage: bench/throughput.sh [INPUTS]   (default 1000; builds the release preset first)
count=${1:-1000}
source "$(dirname "$0")/common.sh"

grid_inputs "$work/inputs" "$count"

rate() { awk -v runs="$1" -v s="$2" 'BEGIN { printf "%.0f", runs / s }'; }
programs=$("$bin/tavo-matrix" --list-programs | cut -c1)
runs=$((count * $(echo "$programs" | wc -l)))

start=$(now)
for input in "$work"/inputs/*.sis; do
    for p in $programs; do
        scratch="$work/loop"
        mkdir "$scratch"
        cp "$input" "$scratch/tavo.sis"
        (cd "$scratch" && "$bin/tavo$p") || true
        cat "$scratch/tavo.val" > /dev/null
        rm -rf "$scratch"
    done
done
loop=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

start=$(now)
"$bin/tavo-matrix" -j 1 --format csv "$work/inputs" > /dev/null
one=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

start=$(now)
"$bin/tavo-matrix" -j "$cores" --format csv "$work/inputs" > /dev/null
all=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

# The machine's own ceiling for this work: as many separate tavo-matrix processes as threads,
# one job each, on shards of the same inputs at the same time.
start=$(now)
for k in $(seq 0 $((cores - 1))); do
    "$bin/tavo-matrix" -j 1 --shard "$k/$cores" --format csv "$work/inputs" > /dev/null &
done
wait
apart=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

echo "inputs $count, runs $runs, hardware threads $cores"
echo "shell loop:          $(rate $runs "$loop") runs/s"
echo "tavo-matrix -j 1:    $(rate $runs "$one") runs/s"
echo "tavo-matrix -j $cores:   $(rate $runs "$all") runs/s"
echo "$cores separate -j 1 shards: $(rate $runs "$apart") runs/s"
awk -v l="$loop" -v o="$one" -v a="$all" -v c="$cores" 'BEGIN {
    printf "tavo-matrix -j %d over the shell loop: %.1fx\n", c, l / a
    printf "tavo-matrix -j %d over -j 1: %.1fx = %.2f x cores\n", c, o / a, o / a / c
}'
awk -v o="$one" -v s="$apart" -v c="$cores" 'BEGIN {
    printf "ceiling, %d separate processes over -j 1: %.1fx = %.2f x cores\n", c, o / s, o / s / c
}'
