#!/usr/bin/env bash
# The run layer's cost, side by side in one run, each measurement alternating with the others
# for ROUNDS rounds and the best of each kept (a burst of other work spoils a round, not the
# comparison):
#   1. tavo-matrix -j 1 over INPUTS inputs and one program against bench/run_loop.c, a plain C
#      loop doing only what a run must (scratch directory, tavo.sis, spawn, wait, tavo.val,
#      remove); unconfined, as the loop is (goal: within 1.15x of the loop's time);
#   2. the same tavo-matrix run with its measurements and with --no-measurements (goal: 1.05x);
#   3. tavo-matrix -j 1 confined, as users run it, against the same C loop, and tavo-matrix
#      -j cores against as many C loops at once, each on its share of the inputs (goal: within
#      1.05x of the loops' time);
#   4. tavo-matrix and the stress search (tavo-hunt --against, the same program, --reference
#      tavoH so that no run ends it early) at -j cores over -j 1, beside the machine's own
#      ceiling as bench/hunt.sh measures it: as many separate -j 1 processes at once as threads,
#      on shards of the same work. These run as users run them, confined as far as the machine allows.
# Usage: bench/run.sh [INPUTS [ROUNDS]]   (default 2000 and 3; builds the release preset first)
count=${1:-2000}
rounds=${2:-3}
source "$(dirname "$0")/common.sh"
program=$bin/tavoH

grid_inputs "$work/inputs" "$count"

# The CPU time (user and system, the command's and its children's) of a command, in seconds:
# on a busy machine a steadier figure than the wall time.
cpu_of() {
    local TIMEFORMAT='%U %S' t
    t=$( { time "$@" > /dev/null; } 2>&1 )
    awk -v t="$t" 'BEGIN { split(t, p, " "); print p[1] + p[2] }'
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == 0 || b < a ? b : a) }'; }
rate() { awk -v runs="$1" -v s="$2" 'BEGIN { print runs / s }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

loop_rate() {
    local start
    start=$(now)
    "$bin/tavo_run_loop" "$program" "$work"/inputs/*.sis > /dev/null
    rate "$count" "$(since "$start")"
}
# tavo-matrix -j J, with any further options.
matrix_rate() {
    local jobs=$1 start
    shift
    start=$(now)
    "$bin/tavo-matrix" -j "$jobs" --programs H --format csv "$@" "$work/inputs" > /dev/null
    rate "$count" "$(since "$start")"
}
# As many C loops at once as threads, each over its share of the inputs.
loops_at_once() {
    local start k
    local -a files=("$work"/inputs/*.sis)
    start=$(now)
    for k in $(seq 0 $((cores - 1))); do
        local -a share=()
        for ((i = k; i < ${#files[@]}; i += cores)); do share+=("${files[i]}"); done
        "$bin/tavo_run_loop" "$program" "${share[@]}" > /dev/null &
    done
    wait
    rate "$count" "$(since "$start")"
}
matrix_ceiling() {
    local start
    start=$(now)
    for k in $(seq 0 $((cores - 1))); do
        "$bin/tavo-matrix" -j 1 --programs H --format csv --shard "$k/$cores" "$work/inputs" > /dev/null &
    done
    wait
    rate "$count" "$(since "$start")"
}
stress_rate() {
    local start
    start=$(now)
    "$bin/tavo-hunt" --against "$program" --reference tavoH --runs "$count" --seed 1 -j "$1" --format json > "$work/stress.json" || true
    grep -q '"found": null' "$work/stress.json" || { echo "bench/run.sh: $program differed from tavoH" >&2; exit 1; }
    rate "$count" "$(since "$start")"
}
stress_ceiling() {
    local start per=$((count / cores))
    start=$(now)
    for k in $(seq 0 $((cores - 1))); do
        "$bin/tavo-hunt" --against "$program" --reference tavoH --runs "$per" --seed 1 -j 1 --shard "$k/$cores" > /dev/null &
    done
    wait
    rate $((per * cores)) "$(since "$start")"
}

loop=0 loops=0 plain=0 unmeasured=0 m1=0 mn=0 mc=0 s1=0 sn=0 sc=0 loop_cpu=0 plain_cpu=0 unmeasured_cpu=0
matrix_args=(-j 1 --programs H --format csv --confine off "$work/inputs")
for _ in $(seq "$rounds"); do
    loop_cpu=$(least "$loop_cpu" "$(cpu_of "$bin/tavo_run_loop" "$program" "$work"/inputs/*.sis)")
    plain_cpu=$(least "$plain_cpu" "$(cpu_of "$bin/tavo-matrix" "${matrix_args[@]}")")
    unmeasured_cpu=$(least "$unmeasured_cpu" "$(cpu_of "$bin/tavo-matrix" --no-measurements "${matrix_args[@]}")")
    loop=$(best "$loop" "$(loop_rate)")
    plain=$(best "$plain" "$(matrix_rate 1 --confine off)")
    unmeasured=$(best "$unmeasured" "$(matrix_rate 1 --confine off --no-measurements)")
    m1=$(best "$m1" "$(matrix_rate 1)")
    mn=$(best "$mn" "$(matrix_rate "$cores")")
    loops=$(best "$loops" "$(loops_at_once)")
    mc=$(best "$mc" "$(matrix_ceiling)")
    s1=$(best "$s1" "$(stress_rate 1)")
    sn=$(best "$sn" "$(stress_rate "$cores")")
    sc=$(best "$sc" "$(stress_ceiling)")
done

echo "inputs $count, one program ($program), hardware threads $cores, best of $rounds rounds"
printf 'C loop:                                   %8.0f runs/s\n' "$loop"
printf 'tavo-matrix -j 1 --confine off:           %8.0f runs/s\n' "$plain"
printf '  the same with --no-measurements:        %8.0f runs/s\n' "$unmeasured"
awk -v l="$loop" -v p="$plain" 'BEGIN { printf "run layer over the C loop: %.3fx its time (goal 1.15)\n", l / p }'
awk -v u="$unmeasured" -v p="$plain" 'BEGIN { printf "measurements on over off: %.3fx the time (goal 1.05)\n", u / p }'
awk -v l="$loop_cpu" -v p="$plain_cpu" -v u="$unmeasured_cpu" -v n="$count" 'BEGIN {
    printf "CPU time per run: C loop %.0f us, tavo-matrix %.0f us, without measurements %.0f us\n", l / n * 1e6, p / n * 1e6, u / n * 1e6
    printf "  in CPU time: run layer over the C loop %.3fx, measurements on over off %.3fx\n", p / l, p / u }'
printf 'tavo-matrix -j 1:                         %8.0f runs/s\n' "$m1"
printf 'tavo-matrix -j %-3s                       %8.0f runs/s\n' "$cores:" "$mn"
printf '  %s C loops at once:                      %8.0f runs/s\n' "$cores" "$loops"
awk -v l="$loop" -v m="$m1" -v ls="$loops" -v mn="$mn" -v n="$cores" 'BEGIN {
    printf "a confined run over the C loop: %.3fx its time at -j 1, %.3fx at -j %d (goal 1.05)\n", l / m, ls / mn, n }'

printf '  %s separate -j 1 shards at once:       %8.0f runs/s\n' "$cores" "$mc"
printf 'stress -j 1:                              %8.0f runs/s\n' "$s1"
printf 'stress -j %-3s                            %8.0f runs/s\n' "$cores:" "$sn"
printf '  %s separate -j 1 searches at once:     %8.0f runs/s\n' "$cores" "$sc"
awk -v a="$m1" -v b="$mn" -v c="$mc" -v n="$cores" 'BEGIN {
    printf "tavo-matrix -j %d over -j 1: %.2f x cores; ceiling %.2f x cores; -j %d at %.2f of the ceiling\n", n, b / a / n, c / a / n, n, b / c }'
awk -v a="$s1" -v b="$sn" -v c="$sc" -v n="$cores" 'BEGIN {
    printf "stress -j %d over -j 1: %.2f x cores; ceiling %.2f x cores; -j %d at %.2f of the ceiling\n", n, b / a / n, c / a / n, n, b / c }'
