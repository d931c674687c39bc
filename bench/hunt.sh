#!/usr/bin/env bash
# The exhaustive search of tavo-hunt against a plain loop deciding the same rule sets on the same
# inputs (single thread, no bookkeeping), and on every hardware thread against one; the machine's
# own ceiling for that (as many separate one-thread searches at once as there are threads); then
# the time of the default tavo-hunt run.
# Usage: bench/hunt.sh [K]   (every input with all values in -K..K; default 4; builds the release preset first)
box=${1:-4}
source "$(dirname "$0")/common.sh"

"$bin/tavo_hunt_rate" "$box" "$cores"

start=$(now)
"$bin/tavo-hunt" --box "$box" --no-check -j 1 > /dev/null
alone=$(since "$start")
start=$(now)
for _ in $(seq "$cores"); do "$bin/tavo-hunt" --box "$box" --no-check -j 1 > /dev/null & done
wait
together=$(since "$start")
start=$(now)
"$bin/tavo-hunt" --box "$box" --no-check -j "$cores" > /dev/null
threads=$(since "$start")
awk -v a="$alone" -v t="$together" -v j="$threads" -v c="$cores" 'BEGIN {
    printf "tavo-hunt --box %s: -j 1 %.2f s, -j %d %.2f s: %.2f x cores\n", "'"$box"'", a, c, j, a / j / c
    printf "ceiling, %d separate -j 1 runs at once: %.2f s: %.2f x cores\n", c, t, a * c / t / c
}'

start=$(now)
"$bin/tavo-hunt" > /dev/null
echo "default tavo-hunt run (searches, suite, check on the built programs): $(since "$start") s"
