#!/usr/bin/env bash
# The Slurm recipe on a real cluster: munged, slurmctld and slurmd started from a scratch
# directory, in network, mount and PID namespaces of their own (loopback only, a private
# /etc/hosts naming this machine 127.0.0.1). deploy/slurm/submit sends an array of 4 shards
# over examples/cases.txt and the merge; the merged report must be the JSON of one local run,
# a failing shard must cancel the merge, and --shard auto in a job that is no array must fail. Then every daemon is stopped by its PID, the job
# processes that outlived them are ended and the directory is removed, also when the test
# fails; last, nothing may be left: no process, no file.
#
#   tests/slurm/cluster-test.sh BIN_DIR      (BIN_DIR: tavo-matrix and the programs)
#
# Needs root (for the namespaces), slurm-wlm, munge and iproute2 (scripts/install-deps slurm).
# Without them it is skipped (status 77), except under CI, where that is a failure.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
self="$repo/tests/slurm/cluster-test.sh"
shards=4

say() { echo "cluster-test: $*"; }
fail() { echo "cluster-test: FAILED: $*" >&2; exit 1; }
now() { echo "$EPOCHREALTIME"; }
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'; }

# ---------------------------------------------------------------------------------------------
# Inside the namespaces, as their first process: the cluster, the runs, the teardown.

daemons=()  # PIDs of the daemons started, in start order

# Runs a daemon in the foreground as a child of this shell, so that its PID is known exactly;
# what it prints goes to log/NAME.out.
start_daemon() {
    "$@" > "$scratch/log/$1.out" 2>&1 &
    daemons+=($!)
}

# Waits until a command succeeds, up to SECONDS (polling every 20 ms).
wait_for() {
    local seconds=$1 what=$2 deadline
    shift 2
    deadline=$(awk -v t="$EPOCHREALTIME" -v s="$seconds" 'BEGIN { printf "%.3f", t + s }')
    until "$@" > /dev/null 2>&1; do
        awk -v t="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(t > d) }' && fail "$what: not within $seconds s"
        sleep 0.02
    done
}

# A port nothing listens on and not yet taken, into the variable named: the namespace is
# fresh, but two tests that shared one must not collide either.
taken_ports=" "
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        [[ $taken_ports != *" $port "* ]] && ! listening "$port" && break
    done
    taken_ports+="$port "
    printf -v "$1" %s "$port"
}
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# Every process of this PID namespace but this shell, into $others (without starting one):
# after the daemons are gone, the cluster's job processes that outlived slurmd (linuxproc
# tracking lets them).
list_others() {
    local p
    others=""
    for p in /proc/[0-9]*; do
        [ "${p#/proc/}" = $$ ] || others+=" ${p#/proc/}"
    done
}

# On failure, what the daemons and jobs said, before the directory goes.
show_logs() {
    local log
    for log in "$scratch"/log/* "$scratch"/run*/logs/*; do
        [ -f "$log" ] || continue
        echo "--- ${log#"$scratch"/} (last lines)" >&2
        tail -n 15 "$log" >&2
    done
}

teardown() {
    local status=$? pid i
    set +e
    trap - EXIT
    # The daemons in reverse order (slurmd, slurmctld, munged), each by its PID: asked, then
    # after 10 s killed. No scancel: against a controller gone it retries for half a minute.
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        pid=${daemons[i]}
        kill -TERM "$pid" 2> /dev/null
        for _ in $(seq 500); do kill -0 "$pid" 2> /dev/null || break; sleep 0.02; done
        kill -KILL "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
    done
    list_others
    if [ -n "$others" ]; then
        say "ending leftover job processes:$others"
        kill -KILL $others 2> /dev/null
    fi
    # Orphans are this shell's children now, reaped by it as they end.
    for _ in $(seq 250); do
        list_others
        [ -z "$others" ] && break
        sleep 0.02
    done
    if [ -n "$others" ]; then
        echo "cluster-test: FAILED: processes left in the namespace:$others" >&2
        status=1
    fi
    [ $status -eq 0 ] || show_logs
    umount /etc/hosts
    rm -rf "$scratch"
    exit $status
}

write_config() {
    local host=$1 cpus=$2
    cat > "$scratch/slurm.conf" <<EOF
ClusterName=tavotest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$scratch/munge/munge.socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/run/slurmctld.pid
SlurmdPidFile=$scratch/run/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
PlugStackConfig=$scratch/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MinJobAge=4
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
}

node_idle() { [ "$(sinfo -h -N -o %t)" = idle ]; }

inside() {
    scratch=$1
    local bin=$2 host cpus started per_task ctld_port slurmd_port status
    trap teardown EXIT
    # The first process of a PID namespace ignores the signals it has no handler for.
    trap 'exit 130' INT TERM HUP
    ip link set lo up
    # Slurm resolves with AI_ADDRCONFIG, which finds no IPv4 at all while 127.0.0.1 is the only
    # address: a second loopback address (glibc sets aside only 127.0.0.1) keeps it loopback only.
    ip addr add 127.0.0.2/8 dev lo
    host=$(hostname -s)
    printf '127.0.0.1 localhost %s\n' "$host" > "$scratch/hosts"
    mount --bind "$scratch/hosts" /etc/hosts
    mkdir -p "$scratch"/{munge,state,spool,run,log,work}
    # munged wants its socket's directory world-searchable, its key private.
    chmod 711 "$scratch" "$scratch/munge"
    : > "$scratch/plugstack.conf"
    export SLURM_CONF="$scratch/slurm.conf" TMPDIR="$scratch/work"
    cpus=$(nproc)
    free_port ctld_port
    free_port slurmd_port
    write_config "$host" "$cpus"

    started=$(now)
    mungekey --create --keyfile="$scratch/munge/munge.key"
    start_daemon munged -F --socket="$scratch/munge/munge.socket" --key-file="$scratch/munge/munge.key" \
        --log-file="$scratch/log/munged.log" --pid-file="$scratch/run/munged.pid" \
        --seed-file="$scratch/munge/munged.seed" --origin=127.0.0.1
    wait_for 10 "munged's socket" test -S "$scratch/munge/munge.socket"
    start_daemon slurmctld -D -i
    start_daemon slurmd -D
    # A command sent before the controller listens waits a second to try again.
    wait_for 30 "slurmctld listening" listening "$ctld_port"
    wait_for 30 "the node idle" node_idle
    say "cluster started, node idle after $(seconds_since "$started") s ($cpus CPUs)"
    local addresses
    addresses=$(ss -Hltn | awk '{ print $4 }' | tr '\n' ' ')
    [[ $addresses =~ ^(127\.0\.0\.1:[0-9]+ )+$ ]] || fail "the daemons listen on more than 127.0.0.1: $addresses"

    cd "$scratch/work"
    export TAVO_MATRIX="$bin/tavo-matrix"
    per_task=$((cpus / shards > 0 ? cpus / shards : 1))   # all shards at once, where the CPUs allow

    started=$(now)
    "$repo/deploy/slurm/submit" --shards $shards --cpus-per-task "$per_task" --wait "$scratch/run1" \
        --no-measurements --cases "$repo/examples/cases.txt" || fail "the sharded run ended with status $?"
    say "array of $shards shards and the merge: $(seconds_since "$started") s"
    [ "$(ls "$scratch/run1"/shard-*.json | wc -l)" -eq $shards ] || fail "not $shards shard reports"
    "$bin/tavo-matrix" --format json --no-measurements --cases "$repo/examples/cases.txt" > "$scratch/local.json"
    cmp "$scratch/local.json" "$scratch/run1/report.json" || fail "the merged report is not the local run's"
    say "merged report equals the local run"
    # Each shard found its K/N in the array: three of them are not the whole.
    status=0
    "$bin/tavo-matrix" --merge "$scratch/run1"/shard-{0,1,2}.json > /dev/null 2> "$scratch/work/gap.err" || status=$?
    [ $status -eq 2 ] && grep -q "missing shard 3/4" "$scratch/work/gap.err" || fail "a merge without shard 3 ended with status $status: $(cat "$scratch/work/gap.err")"
    say "the shards carry their K/N: a merge of 3 of the 4 refused"

    # A shard that fails (an input missing on the node) fails the run, and no report appears.
    status=0
    "$repo/deploy/slurm/submit" --shards $shards --cpus-per-task "$per_task" --wait "$scratch/run2" \
        --cases "$repo/examples/cases.txt" "$scratch/no-such-input.sis" > /dev/null || status=$?
    [ $status -ne 0 ] || fail "a run with failing shards ended with status 0"
    [ ! -e "$scratch/run2/report.json" ] || fail "a run with failing shards left a report"
    say "failing shards: the merge cancelled, status $status"

    # A job that is not an array has no shard to find: exit 2, named, back through sbatch --wait.
    status=0
    sbatch --wait --output="$scratch/work/single.out" --wrap "'$TAVO_MATRIX' --shard auto --cases '$repo/examples/cases.txt'" \
        > /dev/null || status=$?
    [ $status -eq 2 ] || fail "--shard auto in a job that is no array ended with status $status, not 2"
    grep -q "this Slurm job is not an array" "$scratch/work/single.out" || fail "--shard auto did not say the job is no array"
    say "--shard auto outside an array: status 2, said why"
}

# ---------------------------------------------------------------------------------------------
# Outside: the prerequisites, the namespaces, and the check that nothing is left behind.

if [ "${1-}" = --inside ]; then
    inside "$2" "$3"
    exit 0
fi

skip() {
    if [ -n "${CI-}" ]; then fail "$* (CI needs this test: scripts/install-deps slurm, as root)"; fi
    say "skipped: $*"
    exit 77
}
bin=$(cd "${1:?usage: tests/slurm/cluster-test.sh BIN_DIR}" && pwd)
[ "$(id -u)" -eq 0 ] || skip "needs root for its namespaces"
for tool in munged mungekey slurmctld slurmd sbatch sinfo unshare ip ss; do
    command -v "$tool" > /dev/null || skip "$tool is missing"
done

# What Slurm and munge would leave outside the scratch directory if they strayed from it (files
# of other tests that vanish under find are no error).
footprint() {
    { find /etc /var /run /tmp /dev/shm -path '*/tavo-cluster-test-*' -prune -o \
        \( -ipath '*slurm*' -o -ipath '*munge*' \) -printf '%p %s %T@\n' 2> /dev/null || true; } | sort
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-cluster-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT   # only if this script is cut short: the test removes it itself
before=$(footprint)
status=0
unshare --net --mount --pid --fork --mount-proc --kill-child -- bash "$self" --inside "$scratch" "$bin" || status=$?

left=""
[ ! -e "$scratch" ] || { left+=" the directory $scratch"; rm -rf "$scratch"; }
for p in /proc/[0-9]*; do
    seen=$(tr '\0' ' ' 2> /dev/null < "$p/cmdline"; tr '\0' ' ' 2> /dev/null < "$p/environ") || true
    [[ $seen != *"$scratch"* ]] || left+=" process ${p#/proc/} ($(tr '\0' ' ' 2> /dev/null < "$p/cmdline"))"
done
after=$(footprint)
[ "$before" = "$after" ] || left+=" files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
[ -z "$left" ] || fail "left behind:$left"
[ $status -eq 0 ] || exit "$status"
say "passed; nothing left behind"
