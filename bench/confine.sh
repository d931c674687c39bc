#!/usr/bin/env bash
# What confinement costs: tavo-matrix running the family over the same inputs confined
# (--confine auto) and unconfined (--confine off), side by side at -j 1 and at -j cores, as runs
# per second and the ratio of the times (goal: at most 1.5). The four measurements alternate for
# ROUNDS rounds and the best of each is kept, so that a burst of other work on the machine spoils
# one round, not the comparison. The layers in force are printed first: they differ between
# root and a user, and between machines.
# Usage: bench/confine.sh [INPUTS [ROUNDS]]   (default 500 and 3; builds the release preset first,
#        or takes the programs from $TAVO_BIN)
inputs=${1:-500}
rounds=${2:-3}
source "$(dirname "$0")/common.sh"
grid_cases "$inputs" 5 > "$work/cases.txt"
programs=$("$bin/tavo-matrix" --list-programs | wc -l)
runs=$((inputs * programs))

"$bin/tavo-matrix" --format json --no-progress --cases "$work/cases.txt" --programs H > "$work/layers.json" 2> /dev/null
awk '/"confinement"/ { on = 1 } on && /"layers"/ { layers = 1; next } layers && /}/ { exit } layers { gsub(/[ ",]/, ""); printf "%s ", $0 } END { print "" }' "$work/layers.json" |
    sed 's/^/layers in force here (auto): /'

declare -A best
for ((round = 1; round <= rounds; round++)); do
    for jobs in 1 "$cores"; do
        for mode in off auto; do
            start=$(now)
            "$bin/tavo-matrix" --jobs "$jobs" --confine "$mode" --no-progress --format csv --cases "$work/cases.txt" > "$work/out.csv" 2> /dev/null
            took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
            key="$jobs/$mode"
            if [ -z "${best[$key]:-}" ] || awk -v t="$took" -v b="${best[$key]}" 'BEGIN { exit !(t < b) }'; then best[$key]=$took; fi
        done
    done
done
echo "$inputs inputs x $programs programs = $runs runs, best of $rounds rounds"
for jobs in 1 "$cores"; do
    awk -v j="$jobs" -v r="$runs" -v off="${best[$jobs/off]}" -v auto="${best[$jobs/auto]}" 'BEGIN {
        printf "-j %-3d unconfined %7.0f runs/s   confined %7.0f runs/s   confined/unconfined time %.2fx\n",
               j, r / off, r / auto, auto / off
    }'
done
