#!/usr/bin/env bash
# A Slurm cluster on this one machine, for the tests, the benchmark and the
# demo: munged, slurmctld and two slurmd daemons for the one-CPU nodes node1
# and node2, all on 127.0.0.1, configured from a slurm.conf written into DIR,
# where every daemon also keeps its spool, state, log and PID file.
#
#   slurm-cluster.sh start DIR   starts the daemons not running, waits until both nodes serve
#   slurm-cluster.sh restart-controller DIR
#                                starts a killed slurmctld on its saved state, as after a crash
#   slurm-cluster.sh stop DIR    ends exactly the processes start started, by PID
#
# Clients find the cluster through SLURM_CONF=DIR/slurm.conf. Runs as root
# (slurmd does), with no systemd. The ports are SOLVE_SLURM_PORT (default
# 16817) for slurmctld and the next two for the nodes.
set -euo pipefail

usage() {
  echo "usage: $0 start|restart-controller|stop DIR" >&2
  exit 1
}
[ $# -eq 2 ] || usage
action=$1
mkdir -p "$2"
dir=$(realpath "$2")
port=${SOLVE_SLURM_PORT:-16817}
nodes=(node1 node2)
# Whatever starts here runs with the cluster's configuration.
export SLURM_CONF="$dir/slurm.conf"

write_config() {
  local host
  host=$(hostname)
  cat >"$dir/slurm.conf" <<EOF
# Written by slurm-cluster.sh: a test cluster of two one-CPU nodes on 127.0.0.1.
ClusterName=solvetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/state/slurmctld.pid
SlurmdPidFile=$dir/spool/%n/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
# A submitted batch job starts at slurmctld's next pass, once a second,
# not after the default delay of 3 s.
SchedulerParameters=batch_sched_delay=0
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
# A lost node shows within seconds; one that comes back serves again.
SlurmdTimeout=10
SlurmctldTimeout=10
ReturnToService=2
MessageTimeout=5
# A job Slurm itself stops at its time limit gets SIGTERM, and SIGKILL only
# after the service's default kill grace (10 s), to write its best point.
KillWait=10
InactiveLimit=0
MinJobAge=120
JobRequeue=1
# An Epilog, however trivial, makes a freed node's slurmd report the job's
# end to slurmctld, which schedules the next job at once; without one that
# waits for slurmctld's pass, once a second.
Epilog=$dir/epilog.sh
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 Port=$((port + 1)) CPUs=1 RealMemory=2048 State=UNKNOWN
NodeName=node2 NodeHostname=$host NodeAddr=127.0.0.1 Port=$((port + 2)) CPUs=1 RealMemory=2048 State=UNKNOWN
PartitionName=solve Nodes=node1,node2 Default=YES MaxTime=INFINITE State=UP
EOF
}

# Starts a daemon in the foreground of its own session, its PID in $dir/NAME.pid.
launch() {
  local name=$1
  shift
  setsid "$@" >"$dir/$name.out" 2>&1 </dev/null &
  echo $! >"$dir/$name.pid"
}

# munged runs as the munge user, which must reach the folder of its socket
# and own it; DIR may lie under folders only root may enter (a mktemp -d
# folder, say), so that folder is one of its own under /run, named in
# DIR/munge.path.
write_epilog() {
  printf '#!/bin/sh\nexit 0\n' >"$dir/epilog.sh"
  chmod 0755 "$dir/epilog.sh"
}

munge_folder() {
  if [ -f "$dir/munge.path" ] && [ -d "$(cat "$dir/munge.path")" ]; then
    cat "$dir/munge.path"
    return
  fi
  local folder
  folder=$(mktemp -d /run/solve-slurm-munge.XXXXXX)
  chown munge:munge "$folder"
  chmod 0755 "$folder"
  echo "$folder" >"$dir/munge.path"
  echo "$folder"
}

start_munge() {
  launch munged setpriv --reuid=munge --regid=munge --init-groups -- /usr/sbin/munged --foreground \
    --socket="$munge/munge.socket" --pid-file="$munge/munged.pid" \
    --log-file="$munge/munged.log" --seed-file="$munge/munged.seed"
  for _ in $(seq 50); do
    [ -S "$munge/munge.socket" ] && return 0
    sleep 0.1
  done
  echo "slurm-cluster: munged did not start; see $dir/munged.out and $munge/munged.log" >&2
  tail -n 3 "$dir/munged.out" >&2 || true
  return 1
}

# The last distinct error lines a daemon wrote (its log, or its output when
# it ended before opening the log), on standard error, without time stamps
# and retry counts, so a name it cannot resolve shows once.
show_errors() {
  local name=$1 file=$dir/$1.log
  grep -q "error" "$file" 2>/dev/null || file=$dir/$1.out
  echo "slurm-cluster: the last errors of $name, from $file:" >&2
  { grep "error" "$file" 2>/dev/null || true; } |
    sed -e 's/^\[[^]]*\] //' -e 's/: No error, attempt number -*[0-9]*$//' |
    awk '!seen[$0]++' | tail -n 5 | sed 's/^/  /' >&2
}

# Slurm's daemons look addresses up with AI_ADDRCONFIG: with loopback alone
# even "127.0.0.1" does not resolve.
explain_resolution() {
  if cat "$dir"/slurmctld.log "$dir"/slurmd-*.log 2>/dev/null | grep -q "getaddrinfo() failed"; then
    echo "slurm-cluster: Slurm could not resolve its addresses: it needs an address besides" \
      "loopback on this machine, and its host name ($(hostname)) resolvable" >&2
  fi
}

wait_for_nodes() {
  local idle deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    # A daemon that could not start (its port taken, say) ends at once.
    for daemon in slurmctld "${nodes[@]/#/slurmd-}"; do
      if ! running "$daemon"; then
        echo "slurm-cluster: $daemon is not running; see $dir/$daemon.out and .log" >&2
        show_errors "$daemon"
        explain_resolution
        return 1
      fi
    done
    # Idle, or running what was running before the controller came back. A
    # controller that does not answer yet makes sinfo fail: wait on.
    idle=$(timeout 10 sinfo -h -N -o '%N %t' 2>/dev/null | awk '$2 ~ /^(idle|alloc|mix)$/' |
      wc -l) || true
    [ "$idle" -eq ${#nodes[@]} ] && return 0
    sleep 0.1
  done
  echo "slurm-cluster: the nodes do not serve after 30 s:" >&2
  timeout 10 sinfo -N >&2 || true
  for daemon in slurmctld "${nodes[@]/#/slurmd-}"; do show_errors "$daemon"; done
  explain_resolution
  return 1
}

running() {
  [ -f "$dir/$1.pid" ] && kill -0 "$(cat "$dir/$1.pid")" 2>/dev/null
}

# Starts what is not running: the whole cluster the first time, a node
# that was killed afterwards.
start() {
  if ! running slurmctld; then
    rm -rf "$dir/state"
    mkdir -p "$dir/state"
    munge=$(munge_folder)
    write_config
    write_epilog
    running munged || start_munge
    # -i: no state from an earlier run of this folder.
    launch slurmctld /usr/sbin/slurmctld -D -i -f "$dir/slurm.conf"
  fi
  for node in "${nodes[@]}"; do
    running "slurmd-$node" && continue
    rm -rf "$dir/spool/$node"
    mkdir -p "$dir/spool/$node"
    launch "slurmd-$node" /usr/sbin/slurmd -D -N "$node" -f "$dir/slurm.conf"
  done
  wait_for_nodes
  echo "slurm-cluster: ${nodes[*]} up; SLURM_CONF=$dir/slurm.conf"
}

# TERM, then KILL after 5 s: a slurmd whose controller is gone may ignore TERM.
stop_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

# Without -i it reads back its jobs and nodes from DIR/state.
restart_controller() {
  if ! running slurmctld; then
    launch slurmctld /usr/sbin/slurmctld -D -f "$dir/slurm.conf"
  fi
  wait_for_nodes
  echo "slurm-cluster: slurmctld back on its saved state"
}

stop() {
  for node in "${nodes[@]}"; do stop_pid_file "$dir/slurmd-$node.pid"; done
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munged.pid"
  if [ -f "$dir/munge.path" ]; then
    rm -rf "$(cat "$dir/munge.path")"
    rm -f "$dir/munge.path"
  fi
  echo "slurm-cluster: stopped"
}

case $action in
  start) start ;;
  restart-controller) restart_controller ;;
  stop) stop ;;
  *) usage ;;
esac
