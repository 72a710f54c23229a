#!/bin/bash
# A Morvane cis scan as a SLURM array job: K tasks, task k scanning the k-th
# of K parts of the genes with as many workers as SLURM gives it CPUs and
# writing its own part file, then a join job that builds the results file
# of the whole scan from the K parts once they are all there.
#
#   bash cis-scan.sbatch [sbatch options]   # submit the K tasks and the join
#   sbatch --array=3,7 cis-scan.sbatch      # run tasks 3 and 7 again
#   sbatch --output=morvane-cis-join.log cis-scan.sbatch join   # join the parts
#
# Relative paths are taken from the directory the jobs are submitted from;
# each task logs to morvane-cis-<task>.log there (appended when a task is run
# again), the join to morvane-cis-join.log.
#SBATCH --job-name=morvane-cis
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=2G
#SBATCH --time=04:00:00
#SBATCH --output=morvane-cis-%a.log
#SBATCH --open-mode=append

# ---- The study: edit here, or set these variables when submitting. -------
: "${MORVANE_EXPRESSION:=expression.bed.gz}"
: "${MORVANE_GENOTYPES:=genotypes.vcf.gz}"
: "${MORVANE_COVARIATES=covariates.txt}"      # empty: the intercept alone
: "${MORVANE_OUTPUT:=results.tsv.gz}"         # parts: results.part-<k>-of-<K>.tsv.gz
: "${MORVANE_PARTS:=20}"                      # K, the number of tasks
: "${MORVANE_OPTIONS:=--window 1000000}"      # more options of morvane
: "${MORVANE_GENES_OUTPUT=}"                  # the gene table too: genes.tsv.gz, say
: "${MORVANE_FDR:=0.05}"                      # its false discovery rate
# ---------------------------------------------------------------------------

set -uo pipefail
say() { echo "morvane-cis: $*"; }
die() { say "$*" >&2; exit 1; }

case $MORVANE_PARTS in
  ''|*[!0-9]*) parts=0 ;;
  *) parts=$((10#$MORVANE_PARTS)) ;;
esac
[ "$parts" -ge 1 ] || die "MORVANE_PARTS must be a whole number, at least 1, not '$MORVANE_PARTS'"

# The part file of task k for a whole file: its name with .part-k-of-K
# before the extension, k padded so that the parts list in order.
partFile() {
  local stem ext
  case $1 in
    *.tsv.gz) stem=${1%.tsv.gz} ext=.tsv.gz ;;
    *.gz) stem=${1%.gz} ext=.gz ;;
    *.*) stem=${1%.*} ext=.${1##*.} ;;
    *) stem=$1 ext= ;;
  esac
  printf '%s.part-%0*d-of-%d%s' "$stem" "${#parts}" "$2" "$parts" "$ext"
}

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] && [ "${1:-}" != "join" ]; then
  # Neither a task nor the join: submit the tasks, and the join to run when
  # they have ended, however they ended (it says which parts are missing).
  # The options go to both; --wait to the join only, which then waits for
  # all and exits with the join's status.
  command -v sbatch >/dev/null 2>&1 || die "sbatch is not on the PATH"
  script=$0
  options=()
  for option in "$@"; do
    case $option in --wait|-W) ;; *) options+=("$option") ;; esac
  done
  tasks=$(sbatch --parsable "${options[@]}" --array="1-$parts" "$script") \
    || die "the tasks were not submitted"
  tasks=${tasks%%;*}
  say "submitted tasks $tasks (1-$parts)"
  join=$(sbatch --parsable "$@" --dependency="afterany:$tasks" --cpus-per-task=1 \
           --output=morvane-cis-join.log "$script" join)
  status=$?
  join=${join%%;*}
  [ -n "$join" ] || die "the join was not submitted"
  say "submitted the join $join; the whole file will be $MORVANE_OUTPUT"
  exit $status
fi

morvane=${MORVANE_BIN:-$(Rscript -e 'cat(system.file("exec", "morvane", package = "Morvane"))' 2>/dev/null)}
[ -n "$morvane" ] && [ -x "$morvane" ] \
  || die "Morvane is not installed for this R: install it, or set R_LIBS or MORVANE_BIN"

if [ "${1:-}" = "join" ]; then
  files=()
  genes=()
  for k in $(seq 1 "$parts"); do
    part=$(partFile "$MORVANE_OUTPUT" "$k")
    files+=("$part")
    [ -z "$MORVANE_GENES_OUTPUT" ] || genes+=("$(partFile "$MORVANE_GENES_OUTPUT" "$k")")
    # A missing part's own log says why: its last line from morvane.
    if [ ! -e "$part" ] && [ -e "morvane-cis-$k.log" ]; then
      last=$(grep '^morvane' "morvane-cis-$k.log" | tail -n 1)
      say "part $k: ${last:-no word from morvane in morvane-cis-$k.log}"
    fi
  done
  say "joining $parts parts into $MORVANE_OUTPUT"
  "$morvane" join --output "$MORVANE_OUTPUT" "${files[@]}" || exit
  [ -n "$MORVANE_GENES_OUTPUT" ] || exit 0
  say "joining $parts gene tables into $MORVANE_GENES_OUTPUT"
  exec "$morvane" join --genes --fdr "$MORVANE_FDR" --output "$MORVANE_GENES_OUTPUT" "${genes[@]}"
fi

task=${SLURM_ARRAY_TASK_ID:-}
case $task in
  ''|*[!0-9]*) die "not an array task: submit with sbatch --array=1-$parts, or run join" ;;
esac
[ "$task" -ge 1 ] && [ "$task" -le "$parts" ] || die "task $task is not one of 1-$parts"
read -r -a options <<<"$MORVANE_OPTIONS"
extra=()
[ -z "$MORVANE_COVARIATES" ] || extra+=(--covariates "$MORVANE_COVARIATES")
part=$(partFile "$MORVANE_OUTPUT" "$task")
[ -z "$MORVANE_GENES_OUTPUT" ] ||
  extra+=(--genes-output "$(partFile "$MORVANE_GENES_OUTPUT" "$task")")
workers=${SLURM_CPUS_PER_TASK:-1}
say "task $task of $parts (job ${SLURM_JOB_ID}) on $(hostname -s), $workers CPUs: $part"
# The scan leads a process group of its own, so that whatever of it
# outlives it can be ended here: workers whose main process was killed
# outright (by the kernel's OOM killer, say) end with it on Linux, but
# would wait for it forever where the system cannot tell them. SLURM's SIGTERM (scancel, the time limit) reaches the scan
# directly, which then removes its unfinished file; this shell only waits
# for it (a trap with a command, unlike an ignored signal, is not passed
# on to the scan).
trap ':' TERM
setsid "$morvane" --expression "$MORVANE_EXPRESSION" --genotypes "$MORVANE_GENOTYPES" \
  "${extra[@]}" --output "$part" --chunk "$task/$parts" --workers "$workers" \
  --progress "${options[@]}" &
scan=$!
wait "$scan"
status=$?
while kill -0 "$scan" 2>/dev/null; do
  wait "$scan"
  status=$?
done
kill -KILL -- "-$scan" 2>/dev/null
exit "$status"
