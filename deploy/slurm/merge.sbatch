#!/usr/bin/env bash
# The merge: the shards' JSON reports combined into OUTDIR/report.json, the JSON of one run
# over the whole set. deploy/slurm/submit starts it once every shard has succeeded; by hand:
#   sbatch --dependency=afterok:ARRAY_JOB_ID --kill-on-invalid-dep=yes deploy/slurm/merge.sbatch OUTDIR
# tavo-matrix refuses shards that overlap, leave one out, or come from other inputs or programs.
#
# What to change:
#SBATCH --job-name=tavo-merge
#SBATCH --time=00:30:00
#     the time limit of the merge (it reads every shard's report)
##SBATCH --partition=batch
#     the partition: remove one '#' and name yours
set -euo pipefail
out=${1:?usage: merge.sbatch OUTDIR}
tavo_matrix=${TAVO_MATRIX:-tavo-matrix}
shopt -s nullglob
shards=("$out"/shard-*.json)
[ ${#shards[@]} -gt 0 ] || { echo "merge.sbatch: no shard reports in $out" >&2; exit 2; }
"$tavo_matrix" --format json --merge "${shards[@]}" > "$out/report.json.part"
mv "$out/report.json.part" "$out/report.json"
echo "merge.sbatch: ${#shards[@]} shards merged into $out/report.json"
