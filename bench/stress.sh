#!/usr/bin/env bash
# Throughput of the stress search (tavo-hunt --against) at -j cores against -j 1, side by side
# with tavo-matrix making the same number of runs of the same program. The program is tavoH
# itself, searched against tavoH (--reference tavoH), so that no difference ends the search
# early: every run of the budget is made. The
# four measurements alternate for ROUNDS rounds and the best rate of each is kept, so that a
# burst of other work on the machine spoils one round, not the comparison.
# Usage: bench/stress.sh [RUNS [ROUNDS]]   (default 10000 and 3; builds the release preset first)
runs=${1:-10000}
rounds=${2:-3}
source "$(dirname "$0")/common.sh"
program=$bin/tavoH

# The same number of inputs for tavo-matrix, one run each: small grids, as the stress search starts.
grid_cases "$runs" > "$work/cases.txt"

# The search's own figure: runs made over its wall time.
stress_rate() {
    "$bin/tavo-hunt" --against "$program" --reference tavoH --runs "$runs" --seed 1 -j "$1" --format json > "$work/stress.json" || true
    grep -q '"found": null' "$work/stress.json" || { echo "bench/stress.sh: $program differed from tavoH" >&2; exit 1; }
    sed -n 's/^ *"runs_per_second": \([0-9.e+]*\),*$/\1/p' "$work/stress.json"
}
matrix_rate() {
    local start
    start=$(now)
    "$bin/tavo-matrix" -j "$1" --programs H --format csv --cases "$work/cases.txt" > /dev/null
    awk -v runs="$runs" -v a="$start" -v b="$(now)" 'BEGIN { print runs / (b - a) }'
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

s1=0 sn=0 m1=0 mn=0
for _ in $(seq "$rounds"); do
    s1=$(best "$s1" "$(stress_rate 1)")
    sn=$(best "$sn" "$(stress_rate "$cores")")
    m1=$(best "$m1" "$(matrix_rate 1)")
    mn=$(best "$mn" "$(matrix_rate "$cores")")
done

echo "runs $runs of $program, hardware threads $cores, best of $rounds rounds"
printf 'stress -j 1:        %8.0f runs/s\n' "$s1"
printf 'stress -j %s:       %8.0f runs/s\n' "$cores" "$sn"
printf 'tavo-matrix -j 1:   %8.0f runs/s\n' "$m1"
printf 'tavo-matrix -j %s:  %8.0f runs/s\n' "$cores" "$mn"
awk -v a="$s1" -v b="$sn" -v c="$cores" 'BEGIN { printf "stress -j %d over -j 1: %.1fx = %.2f x cores (goal 0.6)\n", c, b / a, b / a / c }'
awk -v a="$m1" -v b="$mn" -v c="$cores" 'BEGIN { printf "tavo-matrix -j %d over -j 1: %.1fx = %.2f x cores\n", c, b / a, b / a / c }'
awk -v s="$sn" -v m="$mn" 'BEGIN { printf "stress over tavo-matrix at -j %d: %.2fx\n", '"$cores"', s / m }'
