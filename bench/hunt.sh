#!/usr/bin/env bash
# The exhaustive search of tavo-hunt against a plain loop deciding the same rule sets on the same
# inputs (single thread, no bookkeeping), and on every hardware thread against one; then the
# time of the default tavo-hunt run.
# Usage: bench/hunt.sh [K]   (every input with all values in -K..K; default 4; builds the release preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
box=${1:-4}
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
bin=$PWD/build/release/bin
"$bin/tavo_hunt_rate" "$box" "$(nproc)"
start=$(date +%s.%N)
"$bin/tavo-hunt" > /dev/null
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "default tavo-hunt run (searches, suite, check on the built programs): %.2f s\n", b - a }'
