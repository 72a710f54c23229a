#!/usr/bin/env bash
# Stops the one-node cluster of tools/start-slurm.sh: cancels its jobs, then
# ends its slurmd, slurmctld and munged by the PIDs they recorded in the
# state directory. No other process is signalled. Safe to run when nothing
# is running. MORVANE_SLURM_DIR names the state directory, as for the start.
set -uo pipefail

dir=${MORVANE_SLURM_DIR:-/tmp/morvane-slurm}
say() { echo "stop-slurm: $*"; }

if [ ! -e "$dir/started-by-morvane" ]; then
  say "no cluster of tools/start-slurm.sh in $dir; nothing to stop"
  exit 0
fi
export SLURM_CONF=$dir/slurm.conf

# The PID in the file when it is a running process of that name (not a
# reused PID, not a zombie).
pidOf() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] &&
    running "$pid" && echo "$pid"
}
running() {
  [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# Jobs first, while the daemons can still end them: a job's processes
# outlive a stopped slurmd.
if pidOf "$dir/slurmctld.pid" slurmctld >/dev/null &&
   pidOf "$dir/slurmd.pid" slurmd >/dev/null; then
  jobs=$(squeue -h -o %A 2>/dev/null | sort -u)
  if [ -n "$jobs" ]; then
    say "cancelling jobs $(echo $jobs)"
    scancel $jobs 2>/dev/null
    for _ in $(seq 1 80); do
      [ -z "$(squeue -h -o %A 2>/dev/null)" ] && break
      sleep 0.5
    done
  fi
fi

stopped=()
for daemon in slurmd:slurmd.pid slurmctld:slurmctld.pid munged:munge/munged.pid; do
  name=${daemon%%:*}
  file=$dir/${daemon#*:}
  pid=$(pidOf "$file" "$name") || continue
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    running "$pid" || break
    sleep 0.1
  done
  if running "$pid"; then
    say "$name ($pid) did not stop in 10 s; killing it"
    kill -KILL "$pid" 2>/dev/null
  fi
  stopped+=("$name ($pid)")
done
if [ "${#stopped[@]}" -gt 0 ]; then
  say "stopped ${stopped[*]}; logs in $dir/log"
else
  say "no daemon of $dir was running"
fi
