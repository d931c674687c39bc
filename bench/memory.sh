#!/usr/bin/env bash
# Peak resident memory of tavo-matrix with --format json written to a file, for a small and a
# large set of inputs side by side in one run: memory that grows with the inputs only by the
# summary's lists shows as a small ratio of peak to inputs.
# Usage: bench/memory.sh [INPUTS...]   (default 10000 1000000; builds the release preset first,
#        or takes the programs from $TAVO_BIN)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 1000000)
source "$(dirname "$0")/common.sh"
[ -x /usr/bin/time ] || { echo "bench/memory.sh needs /usr/bin/time (Debian package time)" >&2; exit 1; }
programs=$("$bin/tavo-matrix" --list-programs | wc -l)
for count in "${counts[@]}"; do
    grid_cases "$count" 11 > "$work/cases.txt"
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/peak" "$bin/tavo-matrix" --format json --cases "$work/cases.txt" > "$work/report.json"
    end=$(date +%s.%N)
    peak_kb=$(cat "$work/peak")
    awk -v n="$count" -v p="$programs" -v kb="$peak_kb" -v s="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        -v bytes="$(stat -c %s "$work/report.json")" 'BEGIN {
        printf "%8d inputs x %d programs: peak RSS %.1f MB (%.0f bytes per input), report %.0f MB, %.0f s\n",
               n, p, kb / 1024, kb * 1024 / n, bytes / 1048576, s
    }'
done
