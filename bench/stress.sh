#!/usr/bin/env bash
# Throughput of the stress search (tavo-hunt --against) at -j cores against -j 1, side by side
# with tavo-matrix making the same number of runs of the same program. The program is tavoH
# itself, so that no difference ends the search early: every run of the budget is made.
# Usage: bench/stress.sh [RUNS]   (default 20000; builds the release preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
bin=$PWD/build/release/bin
cores=$(nproc)
program=$bin/tavoH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same number of inputs for tavo-matrix, one run each: small grids, as the stress search starts.
awk -v n="$runs" 'BEGIN {
    srand(7)
    for (i = 0; i < n; i++) {
        line = "c" i ":"
        for (k = 0; k < 8; k++) line = line " " int(rand() * 9 - 4)
        print line
    }
}' > "$work/cases.txt"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
rate_of() { awk -v runs="$runs" -v s="$1" 'BEGIN { printf "%.0f", runs / s }'; }
stress_rate() {  # the search's own figure, runs made over its wall time
    "$bin/tavo-hunt" --against "$program" --runs "$runs" --seed 1 -j "$1" --format json > "$work/stress.json" || true
    grep -q '"found": null' "$work/stress.json" || { echo "bench/stress.sh: $program differed from tavoH" >&2; exit 1; }
    sed -n 's/^ *"runs_per_second": \([0-9.e+]*\),*$/\1/p' "$work/stress.json" | awk '{ printf "%.0f", $1 }'
}

s1=$(stress_rate 1)
sn=$(stress_rate "$cores")
start=$(now); "$bin/tavo-matrix" -j 1 --programs H --format csv --cases "$work/cases.txt" > /dev/null; m1=$(rate_of "$(since "$start")")
start=$(now); "$bin/tavo-matrix" -j "$cores" --programs H --format csv --cases "$work/cases.txt" > /dev/null; mn=$(rate_of "$(since "$start")")

echo "runs $runs of $program, hardware threads $cores"
echo "stress -j 1:          $s1 runs/s"
echo "stress -j $cores:         $sn runs/s"
echo "tavo-matrix -j 1:     $m1 runs/s"
echo "tavo-matrix -j $cores:    $mn runs/s"
awk -v a="$s1" -v b="$sn" -v c="$cores" 'BEGIN { printf "stress -j %d over -j 1: %.1fx = %.2f x cores (goal 0.6)\n", c, b / a, b / a / c }'
awk -v a="$m1" -v b="$mn" -v c="$cores" 'BEGIN { printf "tavo-matrix -j %d over -j 1: %.1fx = %.2f x cores\n", c, b / a, b / a / c }'
awk -v s="$sn" -v m="$mn" 'BEGIN { printf "stress over tavo-matrix at -j cores: %.2fx\n", s / m }'
