#!/usr/bin/env bash
# Brings up a one-node SLURM cluster on this machine for the cluster tests:
# its own munged, slurmctld and slurmd, with every file (config, key,
# sockets, spool, logs, PID files) under one state directory, so that nothing
# of the system's own SLURM or munge setup is read or changed. Safe to run
# again: a cluster already up with the same config is left as it is.
#
#   eval "$(bash tools/start-slurm.sh)"    # as root; exports SLURM_CONF
#   sbatch --wrap hostname ...
#   bash tools/stop-slurm.sh               # ends the daemons started here
#
# MORVANE_SLURM_DIR names the state directory (default /tmp/morvane-slurm).
# Standard output is only shell to evaluate: `export SLURM_CONF=...` and
# `export MORVANE_SLURM_STARTED=1` (0 when the cluster was already up, so
# that a caller stops only a cluster it started); the rest goes to
# standard error.
set -euo pipefail

dir=${MORVANE_SLURM_DIR:-/tmp/morvane-slurm}
here=$(cd "$(dirname "$0")" && pwd)

say() { echo "start-slurm: $*" >&2; }
die() { say "$*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "must run as root (slurmd starts jobs as their users)"
for tool in munged munge unmunge slurmctld slurmd sinfo scontrol; do
  command -v "$tool" >/dev/null 2>&1 \
    || die "$tool is not installed (apt-get install slurm-wlm munge)"
done

host=$(hostname -s)
# At least 4, so that a job asking for 3 CPUs can run on a 2-core machine:
# nothing is bound to cores (task/none), so extra CPUs are only shared.
cpus=$(nproc)
[ "$cpus" -ge 4 ] || cpus=4
memory=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
conf=$dir/slurm.conf

# True when the PID file names a running process with the given command
# name (a PID reused by another program, or a zombie, does not count).
alive() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] &&
    ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null
}

# The config for this host and core count. Nothing is bound to cores
# (task/none) and the processes of a job are found by parentage
# (proctrack/linuxproc), which needs no cgroup setup; the node's declared
# resources are taken as given (config_overrides), so a container reporting
# other figures does not drain it. Records of ended jobs are kept 16 s
# (MinJobAge), which keeps sbatch --wait checking every 8 s, not every 32.
config() {
  cat <<EOF
# Written by tools/start-slurm.sh for $host; rewritten on each start.
ClusterName=morvane
SlurmctldHost=$host
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=16
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobs.log
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

export SLURM_CONF=$conf
wanted=$(config)

if alive "$dir/munge/munged.pid" munged && alive "$dir/slurmctld.pid" slurmctld &&
   alive "$dir/slurmd.pid" slurmd && [ "$(cat "$conf" 2>/dev/null)" = "$wanted" ]; then
  say "already running on $host ($cpus CPUs), state in $dir"
  echo "export SLURM_CONF=$conf MORVANE_SLURM_STARTED=0"
  exit 0
fi

# Whatever is left of an earlier start (a daemon that died, another core
# count) is stopped first, so that the three daemons always start together.
if [ -e "$dir/started-by-morvane" ]; then
  if alive "$dir/munge/munged.pid" munged || alive "$dir/slurmctld.pid" slurmctld ||
     alive "$dir/slurmd.pid" slurmd; then
    MORVANE_SLURM_DIR=$dir bash "$here/stop-slurm.sh" >&2
  fi
elif [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
  die "$dir exists and was not made by this script; set MORVANE_SLURM_DIR to another directory"
fi

for port in 6817 6818; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "port $port is in use: another SLURM daemon runs on this machine"
  fi
done

# munged refuses directories others may write to, and must be able to
# reach its own files.
mkdir -p "$dir"
chmod 755 "$dir"
touch "$dir/started-by-morvane"
mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
chmod 755 "$dir/munge"
printf '%s\n' "$wanted" >"$conf.new"
mv "$conf.new" "$conf"

[ -s "$dir/munge/munge.key" ] || mungekey --create --keyfile="$dir/munge/munge.key"
munged --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
  --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
  --log-file="$dir/log/munged.log"
munge -S "$dir/munge/munge.socket" -n | unmunge -S "$dir/munge/munge.socket" >/dev/null \
  || die "munge does not work; see $dir/log/munged.log"

# -c: a new controller starts without the jobs of an earlier run.
slurmctld -c -f "$conf"
slurmd -c -f "$conf"

state=""
for _ in $(seq 1 60); do
  state=$(sinfo -h -N -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = "idle" ] && break
  sleep 0.5
done
if [ "$state" != "idle" ]; then
  say "the node is not idle after 30 s (state: ${state:-no answer}); logs in $dir/log"
  tail -n 5 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 || true
  MORVANE_SLURM_DIR=$dir bash "$here/stop-slurm.sh" >&2
  exit 1
fi

say "one-node cluster up on $host ($cpus CPUs, $memory MB), state in $dir"
say "stop it with: MORVANE_SLURM_DIR=$dir bash $here/stop-slurm.sh"
echo "export SLURM_CONF=$conf MORVANE_SLURM_STARTED=1"
