#!/usr/bin/env bash
# One task of the array: its shard of the inputs, as a JSON report beside the other shards'.
# deploy/slurm/submit sends it with the merge; by hand:
#   sbatch --array=0-3 deploy/slurm/shards.sbatch OUTDIR TAVO-MATRIX-ARGUMENT...
# Every task runs the same command line: tavo-matrix finds its shard K/N in the array's
# variables (--shard auto). The task ID names the report, so any regular array works
# (0-3, 1-4, 0-30:10).
#
# What to change (options given to sbatch or to deploy/slurm/submit win over these lines):
#SBATCH --job-name=tavo-shards
#SBATCH --array=0-3
#     the shards: 0-(N-1) runs N of them; append %M to run at most M at a time (0-99%10)
#SBATCH --cpus-per-task=4
#     the programs a task runs at a time (tavo-matrix -j follows it)
#SBATCH --time=01:00:00
#     the time limit of one shard
##SBATCH --partition=batch
#     the partition: remove one '#' and name yours
set -euo pipefail
out=${1:?usage: shards.sbatch OUTDIR TAVO-MATRIX-ARGUMENT...}
shift
tavo_matrix=${TAVO_MATRIX:-tavo-matrix}   # a path every node sees, or tavo-matrix on PATH
report="$out/shard-$SLURM_ARRAY_TASK_ID.json"
# Written aside and renamed, so that a report present is a report complete. The arguments
# given come last: theirs win (a -j of their own, say).
"$tavo_matrix" --shard auto -j "${SLURM_CPUS_PER_TASK:-1}" --format json "$@" > "$report.part"
mv "$report.part" "$report"
