# Sourced by the benchmarks: the release build (or the programs in $TAVO_BIN), a scratch
# directory removed on exit, a clock, and the small-grid inputs several of them share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ -z "${TAVO_BIN:-}" ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release > /dev/null
fi
# Absolute: the programs run from directories of their own.
bin=$(cd "${TAVO_BIN:-$PWD/build/release/bin}" && pwd)
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }

# N deterministic inputs on small grids, where every kind of contact is common: as .sis files in
# DIR (grid_inputs DIR N), or as the lines of a cases file (grid_cases N [SEED] > FILE).
grid_inputs() {
    mkdir -p "$1"
    awk -v n="$2" -v dir="$1" 'BEGIN {
        srand(7)
        for (i = 0; i < n; i++) {
            line = ""
            for (k = 0; k < 8; k++) line = line int(rand() * 9 - 4) " "
            printf "%s\n", line > sprintf("%s/%05d.sis", dir, i)
        }
    }'
}
grid_cases() {
    awk -v n="$1" -v seed="${2:-7}" 'BEGIN {
        srand(seed)
        for (i = 0; i < n; i++) {
            line = "c" i ":"
            for (k = 0; k < 8; k++) line = line " " int(rand() * 9 - 4)
            print line
        }
    }'
}
