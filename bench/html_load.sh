#!/usr/bin/env bash
# How fast the HTML report of a large run opens in headless Chromium: N generated inputs
# (default 10000; half small coordinates, half across the whole 32-bit range), one
# tavo-matrix --format html run, then the page opened and a filter clicked over the
# browser's debugging pipe. Prints the page size, when its first rows stood (the page's own
# clock, from navigation), the wall time to open it, and how long the filter click took.
# Usage: bench/html_load.sh [N]   (builds the release preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
[ -x /usr/lib/chromium/chromium ] || { echo "html_load.sh needs chromium (scripts/install-deps browser)" >&2; exit 2; }
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v n="$n" 'BEGIN {
    srand(14)
    for (i = 0; i < n; i++) {
        line = "in" i ":"
        for (k = 0; k < 8; k++) {
            v = (i % 2) ? int(rand() * 4294967296) - 2147483648 : int(rand() * 9) - 4
            line = line " " v
        }
        print line
    }
}' > "$work/cases.txt"
start=$(date +%s.%N)
build/release/bin/tavo-matrix --cases "$work/cases.txt" --format html > "$work/report.html"
echo "tavo-matrix: $n inputs in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
python3 tests/browser/report_test.py measure --html "$work/report.html"
