#!/bin/sh
# A one-node Slurm cluster on 127.0.0.1, as a fleet runs it: munged on its
# own socket, slurmctld and slurmd in the foreground with a temporary
# configuration whose HealthCheckProgram is the shipped health check.  A
# stability test submitted with srun (its exit status and JSON collected
# from the job); a test with an injected machine error, after which the
# health check drains the node (sinfo -R shows the reason); a passing test,
# after which it resumes the node.  Skipped (77) where not root or where
# Slurm or munge is not installed.
#   slurm_test.sh NOXEL_EXE HEALTH_CHECK_SCRIPT
set -u
exe=$1
check=$2
for tool in munged slurmctld slurmd srun sinfo scontrol; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed (slurm-wlm, munge)"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "SKIP: slurmd runs jobs as root here"; exit 77; }

dir=$(mktemp -d /tmp/noxel-slurm-XXXXXX)
chmod 755 "$dir"
mkdir -p "$dir/state" "$dir/spool" "$dir/data" "$dir/xdgstate" "$dir/work"
ctld=""; d=""; munge=""
finish() {
  SLURM_CONF=$dir/slurm.conf scontrol shutdown >/dev/null 2>&1
  for pid in $ctld $d; do
    i=0; while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null
  done
  [ -n "$munge" ] && kill "$munge" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
fail() { echo "FAIL: $*"; for f in "$dir"/*.log; do echo "--- $f"; tail -n 20 "$f"; done; exit 1; }

# Waits up to $1 seconds for the command after it to succeed.
within() {
  limit=$(( $1 * 10 )); shift; i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -ge $limit ] && return 1
    sleep 0.1
  done
}

# Two free TCP ports: not in /proc/net/tcp as listening.
listening() { awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p' /proc/net/tcp | grep -q .; }
port=$(( 20000 + $$ % 20000 ))
while listening $port || listening $((port + 1)); do port=$((port + 2)); done

# munge: the package's key, its own socket and seed.
key=/etc/munge/munge.key
[ -r $key ] || { dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 2>/dev/null; key=$dir/munge.key; }
cp $key "$dir/key"; chmod 400 "$dir/key"
munged --force --socket="$dir/munge.socket" --key-file="$dir/key" --pid-file="$dir/munged.pid" \
       --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" || fail "munged did not start"
munge=$(cat "$dir/munged.pid")

host=$(hostname -s)
cat > "$dir/health-check" <<EOT
#!/bin/sh
SLURM_CONF=$dir/slurm.conf NOXEL_PROGRAM=$exe NOXEL_DATA_HOME=$dir/data NOXEL_STATE_HOME=$dir/xdgstate \\
  exec sh $check 2>>$dir/health-check.log
EOT
chmod 755 "$dir/health-check"
cat > "$dir/slurm.conf" <<EOT
ClusterName=noxeltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
HealthCheckProgram=$dir/health-check
HealthCheckInterval=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOT
export SLURM_CONF=$dir/slurm.conf
slurmctld -D -f "$SLURM_CONF" >"$dir/slurmctld.out.log" 2>&1 & ctld=$!
slurmd -D -f "$SLURM_CONF" >"$dir/slurmd.out.log" 2>&1 & d=$!
idle() { sinfo --noheader --nodes="$host" --format='%T' | grep -qx idle; }
within 60 idle || fail "the node did not come up idle"

export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/xdgstate
stress() { (cd "$dir/work" && "$@" "$exe" --stress --cpus all --loops 1 --choice 0 --json); }

# 1. The screening run as a job.
stress srun --nodes=1 --ntasks=1 >"$dir/job.json" 2>"$dir/job.err.log"
status=$?
[ $status -eq 0 ] || fail "a passing test through srun: exit $status"
grep -q '"exit_status": 0' "$dir/job.json" || fail "the job's JSON: $(cat "$dir/job.json")"
echo "srun: exit $status, $(grep '"text"' "$dir/job.json" | tail -n 1 | sed 's/^ *//')"

# 2. An injected machine error: the job says so, and the health check
#    drains the node with the CPU and core in its reason.
NOXEL_TEST_FAULT=0:1 stress srun --nodes=1 --ntasks=1 >"$dir/job.json" 2>"$dir/job.err.log"
status=$?
[ $status -eq 4 ] || fail "a test with a machine error through srun: exit $status"
drained() { sinfo --noheader -R --format='%E' | grep -q '^noxel: errors on CPU 0'; }
within 60 drained || fail "the health check did not drain the node: $(sinfo -R)"
echo "srun: exit $status"
sinfo -R --format='%100E %9u %N'


# 3. A passing test (the weekly service, outside Slurm): the node resumes.
stress env >"$dir/job.json" 2>"$dir/job.err.log" || fail "a passing test: exit $?"
resumed() { ! sinfo --noheader -R --format='%E' | grep -q '^noxel:' && idle; }
within 60 resumed || fail "the health check did not resume the node: $(sinfo -R)"
echo "resumed: $(sinfo --noheader --nodes="$host" --format='%T %E')"
echo PASS
