#!/bin/bash
# A Morvane cis scan as a SLURM array job: K tasks, task k scanning the k-th
# of K parts of the genes with as many threads (or workers) as SLURM gives it CPUs and
# writing its own part file, then a join job that builds the results file
# of the whole scan from the K parts once they are all there.
#
#   bash cis-scan.sbatch [sbatch options]        # submit the K tasks and the join
#   bash cis-scan.sbatch rerun 3,7 [sbatch options]   # tasks 3 and 7 again, then the join
#   bash cis-scan.sbatch join                     # join the parts here and now
#
# A submission records the scan's settings and its sbatch options in
# OUTPUT.settings beside the parts (results.tsv.gz.settings for
# MORVANE_OUTPUT=results.tsv.gz); its tasks, a rerun and the join read them
# from there, so that a task run again is the task it replaces. An --array
# given when submitting may throttle the tasks (--array=1-20%4) and the
# throttle is kept for reruns. Task k logs to its part's name with .log
# (results.part-07-of-20.tsv.gz.log), the join to OUTPUT.log. Relative paths
# are taken from the directory the scan was submitted from.
#SBATCH --job-name=morvane-cis
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=500M
#SBATCH --time=04:00:00
#SBATCH --output=morvane-cis-%A_%a.log
#SBATCH --open-mode=append

settingNames=(MORVANE_EXPRESSION MORVANE_GENOTYPES MORVANE_COVARIATES MORVANE_OUTPUT
              MORVANE_PARTS MORVANE_OPTIONS MORVANE_GENES_OUTPUT MORVANE_FDR)
# The settings given as variables, told apart from the defaults below.
given=()
for name in "${settingNames[@]}"; do
  [ -z "${!name+set}" ] || given+=("$name")
done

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

recordVersion=1
recordFile() { printf '%s.settings' "$MORVANE_OUTPUT"; }

# Reads a record written by writeRecord: the settings, the submission's
# directory and sbatch options (recordOptions) and throttle. The values
# given as variables must be the recorded ones: a rerun or a join of the
# scan with other settings would be another scan.
readRecord() {
  local file=$1 key value name
  local -A recorded=()
  recordOptions=()
  recordThrottle=
  recordDirectory=
  [ -r "$file" ] || die "cannot read the scan's settings $file"
  { IFS= read -r key && [ "$key" = "morvane-cis-scan-settings"$'\t'"$recordVersion" ]; } <"$file" \
    || die "$file is not a record of this job script's settings"
  while IFS=$'\t' read -r key value; do
    case $key in
      option) recordOptions+=("$value") ;;
      throttle) recordThrottle=$value ;;
      directory) recordDirectory=$value ;;
      MORVANE_*) recorded[$key]=$value ;;
    esac
  done < <(tail -n +2 "$file")
  for name in "${settingNames[@]}"; do
    [ -n "${recorded[$name]+set}" ] || die "$file lacks $name: it is not a whole record"
  done
  for name in "${given[@]}"; do
    [ "${!name}" = "${recorded[$name]}" ] ||
      die "$name is '${!name}' here, but the scan was submitted with '${recorded[$name]}' ($file): its tasks and join take the recorded settings; leave $name out, or submit a new scan"
  done
  for name in "${settingNames[@]}"; do
    printf -v "$name" '%s' "${recorded[$name]}"
  done
  [ -n "$recordDirectory" ] || die "$file lacks the directory the scan was submitted from"
}

# Writes the record of a submission: version, directory, the settings, the
# throttle and the sbatch options, one `key<TAB>value` line each, under a
# temporary name first.
writeRecord() {
  local file=$1 throttle=$2 name value
  shift 2
  for value in "$PWD" "$@"; do
    case $value in *$'\t'*|*$'\n'*) die "cannot record '$value': it holds a tab or a line break" ;; esac
  done
  for name in "${settingNames[@]}"; do
    case ${!name} in *$'\t'*|*$'\n'*) die "cannot record $name: it holds a tab or a line break" ;; esac
  done
  {
    printf 'morvane-cis-scan-settings\t%s\n' "$recordVersion"
    printf 'directory\t%s\n' "$PWD"
    for name in "${settingNames[@]}"; do printf '%s\t%s\n' "$name" "${!name}"; done
    [ -z "$throttle" ] || printf 'throttle\t%s\n' "$throttle"
    for value in "$@"; do printf 'option\t%s\n' "$value"; done
  } >"$file.partial-$$" && mv -f "$file.partial-$$" "$file" \
    || { rm -f "$file.partial-$$"; die "cannot write the scan's settings $file"; }
}

parts=0
checkParts() {
  case $MORVANE_PARTS in
    ''|*[!0-9]*) parts=0 ;;
    *) parts=$((10#$MORVANE_PARTS)) ;;
  esac
  [ "$parts" -ge 1 ] || die "MORVANE_PARTS must be a whole number, at least 1, not '$MORVANE_PARTS'"
}

# The part file of task k for a whole file: its name with .part-k-of-K
# before the extension, k padded so that the parts list in order. `k` may
# be SLURM's pattern of the task's index instead (%2a).
partFile() {
  local stem ext index=$2
  case $1 in
    *.tsv.gz) stem=${1%.tsv.gz} ext=.tsv.gz ;;
    *.gz) stem=${1%.gz} ext=.gz ;;
    *.*) stem=${1%.*} ext=.${1##*.} ;;
    *) stem=$1 ext= ;;
  esac
  case $index in *[!0-9]*) ;; *) printf -v index '%0*d' "${#parts}" "$index" ;; esac
  printf '%s.part-%s-of-%d%s' "$stem" "$index" "$parts" "$ext"
}

# SLURM's name for the task logs: each part's name with .log, % doubled.
taskLogPattern() {
  local name=${MORVANE_OUTPUT//%/%%}
  printf '%s.log' "$(partFile "$name" "%${#parts}a")"
}

# The tasks to run: "3,7", "1-20", with a throttle "%4" or not; checked
# against 1..K.
checkTasks() {
  local wanted=${1%%\%*} item from to
  [[ $1 =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*(%[0-9]+)?$ ]] ||
    die "tasks must be numbers and ranges of 1-$parts, such as 3,7 or 2-5, optionally with a throttle (%2), not '$1'"
  for item in ${wanted//,/ }; do
    from=$((10#${item%-*})) to=$((10#${item#*-}))
    [ "$from" -ge 1 ] && [ "$to" -le "$parts" ] && [ "$from" -le "$to" ] ||
      die "task $item is not among the tasks 1-$parts"
  done
}

# Splits sbatch options into the array (arrayTasks: the last --array given,
# or empty) and the others (otherOptions), --wait put aside (waitOption);
# refuses the log names this script sets itself.
splitOptions() {
  arrayTasks= waitOption=()
  otherOptions=()
  while [ $# -gt 0 ]; do
    case $1 in
      --array=*) arrayTasks=${1#--array=} ;;
      --array|-a) [ $# -ge 2 ] || die "$1 needs the tasks"; arrayTasks=$2; shift ;;
      -a*) arrayTasks=${1#-a} ;;
      --wait|-W) waitOption=(--wait) ;;
      --output|--output=*|-o|-o*|--error|--error=*|-e|-e*)
        die "$1: the job script names the logs itself, after the scan's output" ;;
      *) otherOptions+=("$1") ;;
    esac
    shift
  done
}

# Submits tasks `wanted` of the recorded scan and the join that runs once
# they have ended, however they ended (it says which parts are missing);
# with --wait the join's status is returned once it has ended.
submitScan() {
  local wanted=$1 record tasks join status
  shift
  record=$(cd "$(dirname "$(recordFile)")" && pwd)/$(basename "$(recordFile)")
  tasks=$(MORVANE_SETTINGS=$record sbatch --parsable "${recordOptions[@]}" "$@" \
            --array="$wanted" --output="$(taskLogPattern)" "$script") \
    || die "the tasks were not submitted"
  tasks=${tasks%%;*}
  say "submitted tasks $tasks ($wanted) of the scan recorded in $(recordFile)"
  join=$(MORVANE_SETTINGS=$record sbatch --parsable "${recordOptions[@]}" "$@" \
           "${waitOption[@]}" --dependency="afterany:$tasks" --cpus-per-task=1 \
           --output="${MORVANE_OUTPUT//%/%%}.log" "$script" join)
  status=$?
  join=${join%%;*}
  [ -n "$join" ] || die "the join was not submitted"
  say "submitted the join $join; the whole file will be $MORVANE_OUTPUT"
  exit $status
}

# The tasks of a list such as "3,7,9" as SLURM ranges join them.
taskList() { local IFS=,; echo "$*"; }

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] && [ "${1:-}" != "join" ]; then
  command -v sbatch >/dev/null 2>&1 || die "sbatch is not on the PATH"
  script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  if [ "${1:-}" = "rerun" ]; then
    # Tasks of a submitted scan again, with its recorded settings and
    # options (those given here come after them, and so win), from the
    # directory it was submitted from.
    [ $# -ge 2 ] || die "rerun needs the tasks to run again: rerun 3,7 [sbatch options]"
    wanted=$2
    shift 2
    record=${MORVANE_SETTINGS:-$(recordFile)}
    [ -e "$record" ] || die "no settings are recorded in $record: rerun runs tasks of a scan submitted with this script; give its MORVANE_OUTPUT, from the directory it was submitted from, or MORVANE_SETTINGS=its .settings file"
    readRecord "$record"
    checkParts
    splitOptions "$@"
    [ -z "$arrayTasks" ] || die "give the tasks to rerun as its argument (rerun $arrayTasks), not as --array"
    checkTasks "$wanted"
    case $wanted in *%*) ;; *) [ -z "$recordThrottle" ] || wanted+=%$recordThrottle ;; esac
    cd "$recordDirectory" || die "cannot enter $recordDirectory, the directory the scan was submitted from"
    submitScan "$wanted" "${otherOptions[@]}"
  fi
  # A new scan: its settings and options recorded, then the tasks and join.
  checkParts
  splitOptions "$@"
  throttle=
  if [ -n "$arrayTasks" ]; then
    all="1-$parts"
    [ "$parts" -gt 1 ] || all="(1|1-1)"
    [[ $arrayTasks =~ ^$all(%([0-9]+))?$ ]] ||
      die "--array=$arrayTasks: the scan's tasks are 1-$parts (MORVANE_PARTS); give --array=1-$parts%N to run at most N at once, or run some again with rerun"
    throttle=${BASH_REMATCH[-1]}
  fi
  case $MORVANE_OUTPUT in *\\*) die "MORVANE_OUTPUT may not hold a backslash: SLURM reads it in the logs' names" ;; esac
  [ ! -e "$(recordFile)" ] || say "replacing the settings of an earlier submission in $(recordFile)"
  writeRecord "$(recordFile)" "$throttle" "${otherOptions[@]}"
  readRecord "$(recordFile)"
  submitScan "1-$parts${throttle:+%$throttle}"
fi

# A task or the join: the recorded settings when the scan was submitted
# with this script (or its record is there), else those given.
record=${MORVANE_SETTINGS:-$(recordFile)}
if [ -e "$record" ]; then
  readRecord "$record"
elif [ -n "${MORVANE_SETTINGS:-}" ]; then
  die "the scan's settings $MORVANE_SETTINGS are gone"
else
  record=
fi
checkParts

morvane=${MORVANE_BIN:-$(Rscript -e 'cat(system.file("exec", "morvane", package = "Morvane"))' 2>/dev/null)}
[ -n "$morvane" ] && [ -x "$morvane" ] \
  || die "Morvane is not installed for this R: install it, or set R_LIBS or MORVANE_BIN"

if [ "${1:-}" = "join" ]; then
  files=()
  genes=()
  missing=()
  stale=()
  for k in $(seq 1 "$parts"); do
    part=$(partFile "$MORVANE_OUTPUT" "$k")
    files+=("$part")
    wanted=("$part")
    if [ -n "$MORVANE_GENES_OUTPUT" ]; then
      genes+=("$(partFile "$MORVANE_GENES_OUTPUT" "$k")")
      wanted+=("${genes[-1]}")
    fi
    for file in "${wanted[@]}"; do
      if [ ! -e "$file" ]; then
        missing+=("$k")
        # A missing part's own log says why: its last line from morvane.
        if [ -e "$part.log" ]; then
          last=$(grep '^morvane' "$part.log" | tail -n 1)
          say "part $k: ${last:-no word from morvane in $part.log}"
        fi
        break
      elif [ -n "$record" ] && [ ! "$file" -nt "$record" ]; then
        # Written before this scan was submitted: a part of an earlier one.
        stale+=("$k")
        say "part $k: $file was written before the scan's settings were recorded in $record"
        break
      fi
    done
  done
  if [ "${#stale[@]}" -gt 0 ]; then
    say "run the parts of this scan again: bash cis-scan.sbatch rerun $(taskList "${stale[@]}" "${missing[@]}")"
    die "cannot join: ${#stale[@]} of the $parts parts $([ "${#stale[@]}" -eq 1 ] && echo comes || echo come) from an earlier scan"
  fi
  say "joining $parts parts into $MORVANE_OUTPUT"
  if ! "$morvane" join --output "$MORVANE_OUTPUT" "${files[@]}"; then
    [ "${#missing[@]}" -eq 0 ] || [ -z "$record" ] ||
      say "run the missing parts again: bash cis-scan.sbatch rerun $(taskList "${missing[@]}")"
    exit 1
  fi
  [ -n "$MORVANE_GENES_OUTPUT" ] || exit 0
  say "joining $parts gene tables into $MORVANE_GENES_OUTPUT"
  exec "$morvane" join --genes --fdr "$MORVANE_FDR" --output "$MORVANE_GENES_OUTPUT" "${genes[@]}"
fi

task=${SLURM_ARRAY_TASK_ID:-}
case $task in
  ''|*[!0-9]*) die "not an array task: submit with bash cis-scan.sbatch, or run join" ;;
esac
[ "$task" -ge 1 ] && [ "$task" -le "$parts" ] || die "task $task is not one of 1-$parts"
read -r -a options <<<"$MORVANE_OPTIONS"
extra=()
[ -z "$MORVANE_COVARIATES" ] || extra+=(--covariates "$MORVANE_COVARIATES")
part=$(partFile "$MORVANE_OUTPUT" "$task")
[ -z "$MORVANE_GENES_OUTPUT" ] ||
  extra+=(--genes-output "$(partFile "$MORVANE_GENES_OUTPUT" "$task")")
workers=${SLURM_CPUS_PER_TASK:-1}
say "task $task of $parts (job ${SLURM_JOB_ID}) on $(hostname -s), $workers CPUs: $part${record:+ (settings of $record)}"
# The scan leads a process group of its own, so that whatever of it
# outlives it can be ended here: workers whose main process was killed
# outright (by the kernel's OOM killer, say) end with it on Linux, but
# would wait for it forever where the system cannot tell them. SLURM's SIGTERM (scancel, the time limit) reaches the scan
# directly, which then removes its unfinished file; this shell only waits
# for it (a trap with a command, unlike an ignored signal, is not passed
# on to the scan).
trap ':' TERM
setsid "$morvane" --expression "$MORVANE_EXPRESSION" --genotypes "$MORVANE_GENOTYPES" \
  "${extra[@]}" --output "$part" --chunk "$task/$parts" --workers "$workers" --threads "$workers" \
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
