#!/usr/bin/env bash
# Nodes on several machines: one user base on a GlusterFS volume, served from
# one network namespace and mounted over FUSE in two others, the client
# machines. Many nodes run door cycles at once, each caller moving from one
# machine to the other from cycle to cycle, some write-backs killed part way;
# afterwards the shared files on the server's brick must equal a serial
# replay of the same edits on a local copy, every journal line must be whole
# with every outcome naming its entry, and every killed write-back's entry
# must restore.
#
#   tests/multimachine/run.sh [--default-caching] [BUILD_DIR]
#
# --default-caching leaves the volume and the mounts at GlusterFS's own
# caching settings: the negative case, which loses updates and fails.
# Needs root (network namespaces, FUSE); skips, with exit status 0, where
# network namespaces or FUSE are not available. Everything it brings up is
# taken down again on any exit. ZIBREL_MM_NODES (1 to 16; 12) and
# ZIBREL_MM_CYCLES (20) set the nodes and the cycles of each.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
coherent=yes
build=$top/build
for arg; do
  case $arg in
    --default-caching) coherent="" ;;
    -h|--help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "usage: $0 [--default-caching] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$(cd "$arg" && pwd) ;;
  esac
done

nodes=${ZIBREL_MM_NODES:-12}    # nodes 1-8 share one journal, the rest keep their own
[ "$nodes" -ge 1 ] && [ "$nodes" -le 16 ] || { echo "$0: ZIBREL_MM_NODES: 1 to 16" >&2; exit 2; }
shared_nodes=$((nodes < 8 ? nodes : 8))
cycles=${ZIBREL_MM_CYCLES:-20}
users=300
say() { echo "multimachine: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
skip() { say "SKIPPED: $*"; exit 0; }

# Where the test cannot run at all, it says so and passes.
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces and FUSE mounts"
grep -qw fuse /proc/filesystems 2>/dev/null && [ -c /dev/fuse ] || skip "FUSE is not available (no fuse in /proc/filesystems or no /dev/fuse)"
command -v ip >/dev/null || "$top/tools/install-deps.sh" --dev
probe=zibrel-mm-probe-$$
ip netns add "$probe" 2>/dev/null || skip "network namespaces are not available (ip netns add failed)"
ip netns del "$probe"
"$top/tools/install-deps.sh" --dev
for p in zibrel zibrel-fakedoor zibrel-mknode zibrel-restore zibrel-inspect; do
  [ -x "$build/$p" ] || { say "FAILED: $build/$p is not built"; exit 1; }
done

# Names of this run: a run id keeps two runs apart; the addresses live only
# inside the namespaces, on a bridge nothing else is attached to.
id=$(($$ % 100000))
ns_srv=zibrel-mm$id-srv ns_cli=(zibrel-mm$id-c1 zibrel-mm$id-c2)
bridge=zm${id}br veths=(zm${id}s zm${id}c1 zm${id}c2)
net=10.213.47 server=10.213.47.1
volume=zibrelmm
W=$(mktemp -d /tmp/zibrel-mm.XXXXXX)
brick=$W/brick mounts=("$W/m1" "$W/m2")
glusterd_pid="" loop_pids=()
# Where glusterd and its clients leave files outside W when not told otherwise.
state_dirs=(/var/lib/glusterd /var/log/glusterfs /run/gluster)
find "${state_dirs[@]}" 2>/dev/null | sort >"$W/state-before"

gluster() { nsenter --target "$glusterd_pid" --mount --net gluster --mode=script "$@"; }

# Every process whose mount namespace is glusterd's: glusterd and its bricks.
server_processes() {
  local ns p
  ns=$(readlink "/proc/$glusterd_pid/ns/mnt" 2>/dev/null) || return 0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ] && echo "${p#/proc/}"
  done
  return 0
}

teardown() {
  local started p
  started=$(now)
  set +e
  trap - EXIT INT TERM
  # The node loops, then whatever they had started: every process still at
  # work in a directory of W (before the unmount, which would hide that).
  for p in "${loop_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for p in "${loop_pids[@]}"; do wait "$p" 2>/dev/null; done
  for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd" 2>/dev/null) in "$W"/*) kill -KILL "${p#/proc/}" 2>/dev/null ;; esac
  done
  for m in "${mounts[@]}"; do
    mountpoint -q "$m" 2>/dev/null && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done
  for p in "$W"/client*.pid; do
    [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null || true
  done
  if [ -n "$glusterd_pid" ]; then
    [ "$(cat "/proc/$glusterd_pid/comm" 2>/dev/null)" = glusterd ] && gluster volume stop "$volume" >/dev/null 2>&1
    local pids
    pids=$(server_processes)
    [ -n "$pids" ] && kill $pids 2>/dev/null
    for _ in $(seq 50); do [ -z "$(server_processes)" ] && break; sleep 0.1; done
    pids=$(server_processes)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    wait "$glusterd_pid" 2>/dev/null || true
  fi
  for v in "${veths[@]}"; do ip link del "$v" 2>/dev/null || true; done
  ip link del "$bridge" 2>/dev/null || true
  for n in "$ns_srv" "${ns_cli[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  # Anything glusterd or a client left in its own state directories.
  find "${state_dirs[@]}" 2>/dev/null | sort >"$W/state-after"
  local left
  left=$(comm -13 "$W/state-before" "$W/state-after")
  if [ -n "$left" ]; then
    say "left behind under /var or /run:"; echo "$left" | sed 's/^/    /'
    # Removed, unless a glusterd of the machine's own may have made them.
    if pgrep -x glusterd >/dev/null; then
      say "not removed: another glusterd runs on this machine"
    else
      echo "$left" | sort -r | while read -r f; do rm -rf -- "$f"; done
    fi
  fi
  rm -rf -- "$W"
  say "teardown took $(since "$started") s"
}
trap teardown EXIT
trap 'exit 130' INT TERM
trap 'say "FAILED: line $LINENO: $BASH_COMMAND (exit $?)"; tail -n 5 "$W"/log/glusterd.log "$W"/client*.log 2>/dev/null' ERR

# --- The machines: one server and two clients on a bridge. ---
setup_started=$(now)
ip link add "$bridge" type bridge
ip link set "$bridge" up
i=0
for n in "$ns_srv" "${ns_cli[@]}"; do
  ip netns add "$n"
  ip link add "${veths[$i]}" type veth peer name eth0 netns "$n"
  ip link set "${veths[$i]}" master "$bridge" up
  ip -n "$n" addr add "$net.$((i + 1))/24" dev eth0
  ip -n "$n" link set eth0 up
  ip -n "$n" link set lo up
  i=$((i + 1))
done

# glusterd in the server namespace, in a mount namespace of its own (ip netns
# exec makes one) where its state, log and run directories are directories
# of W bound over the usual places: nothing of it reaches the real /var.
mkdir -p "$W/glusterd" "$W/log" "$W/run" "$brick" "${mounts[@]}"
ip netns exec "$ns_srv" sh -c '
  mount --bind "$1/glusterd" /var/lib/glusterd &&
  mount --bind "$1/log" /var/log/glusterfs &&
  mount -t tmpfs -o size=4m,mode=755 zibrel-mm-run /run &&
  mkdir /run/gluster && mount --bind "$1/run" /run/gluster &&
  exec glusterd --no-daemon' sh "$W" >"$W/glusterd.out" 2>&1 &
glusterd_pid=$!
# Its name is glusterd once its mounts are made: only then may the CLI enter
# its mount namespace (before, that would be the script's own).
for _ in $(seq 100); do [ "$(cat "/proc/$glusterd_pid/comm" 2>/dev/null)" = glusterd ] && break; sleep 0.05; done
[ "$(cat "/proc/$glusterd_pid/comm" 2>/dev/null)" = glusterd ] || { say "FAILED: glusterd did not start"; cat "$W/glusterd.out"; exit 1; }
for _ in $(seq 100); do gluster volume list >/dev/null 2>&1 && break; sleep 0.1; done
gluster volume create "$volume" "$server:$brick" force >/dev/null
if [ -n "$coherent" ]; then
  for o in quick-read write-behind open-behind stat-prefetch io-cache read-ahead readdir-ahead; do
    gluster volume set "$volume" "performance.$o" off >/dev/null
  done
  mount_options=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
else
  mount_options=()
fi
gluster volume start "$volume" >/dev/null

# Each client's FUSE process runs in its machine's network namespace (nsenter
# enters only that), so its mount is in the script's own mount namespace.
for c in 0 1; do
  nsenter --net="/run/netns/${ns_cli[$c]}" glusterfs --volfile-server="$server" --volfile-id="$volume" \
    --log-file="$W/client$c.log" --pid-file="$W/client$c.pid" "${mount_options[@]}" "${mounts[$c]}"
done
for m in "${mounts[@]}"; do
  for _ in $(seq 100); do mountpoint -q "$m" && stat "$m/." >/dev/null 2>&1 && break; sleep 0.1; done
  mountpoint -q "$m" || { say "FAILED: the volume did not mount on $m"; tail -20 "$W"/client*.log; exit 1; }
done

# The brick answers through both machines before the board is put on it.
for _ in $(seq 100); do
  echo up 2>/dev/null >"${mounts[0]}/probe" && [ "$(cat "${mounts[1]}/probe" 2>/dev/null)" = up ] && break
  sleep 0.1
done
[ "$(cat "${mounts[1]}/probe" 2>/dev/null)" = up ] || { say "FAILED: the volume does not answer"; tail -20 "$W"/client*.log; exit 1; }
rm "${mounts[0]}/probe"

# --- The board: one user base in PCB, node directories NODE1.. beside it. ---
# The caller of node k is user 17k+3; every node's PCBOARD.DAT names the
# shared USERS and USERS.INF on drive C:, which each machine maps to its mount.
seed=$W/seed
caller_of() { echo $((17 * $1 + 3)); }
make_board() {  # DIR: the shared files and every node directory
  mkdir -p "$1/PCB"
  cp "$seed/node1/USERS" "$seed/node1/EXTUSER" "$seed/node1/USERS.INF" "$1/PCB/"
  for k in $(seq "$nodes"); do
    mkdir -p "$1/NODE$k"
    cp "$seed/PCBOARD.DAT" "$1/NODE$k/"
    cp "$seed/node$k/PCBOARD.SYS" "$1/NODE$k/"
  done
}
for k in $(seq "$nodes"); do
  "$build/zibrel-mknode" --users "$users" --caller "$(caller_of "$k")" "$seed/node$k" >/dev/null
done
sed -e '29s/.*/C:\\PCB\\USERS\r/' -e '180s/.*/C:\\PCB\\USERS.INF\r/' "$seed/node1/PCBOARD.DAT" >"$seed/PCBOARD.DAT"
make_board "${mounts[0]}"
make_board "$W/replay"
setup_s=$(since "$setup_started")

journal_of() {  # node: its journal as a DOS name
  if [ "$1" -le "$shared_nodes" ]; then echo 'C:\PCB\JOURNAL'; else echo "C:\\NODE$1\\JOURNAL"; fi
}
journal_path_of() {  # node root: the same journal below root (a mount or the brick)
  if [ "$1" -le "$shared_nodes" ]; then echo "$2/PCB/JOURNAL"; else echo "$2/NODE$1/JOURNAL"; fi
}

# The door of caller k in cycle c: a message counter raised by one from what
# USERS.SYS holds (a stale read shows as a count too low), the city set to a
# value of this cycle, and the last message read in conference c (a stale
# read written back takes the pointer of the cycle before away again).
MessagesReadAt=250  # USERS.SYS: the 40-byte header, then the record's field at 210
door() {  # k c, in the node directory
  local read
  read=$(od -An -tu4 -j"$MessagesReadAt" -N4 USERS.SYS | tr -d ' ')
  "$build/zibrel-fakedoor" --updated --messages-read $((read + 1)) --city "NODE $1 CYCLE $2" \
    --last-read "$2=$((1000 * $1 + $2 + 1))" >/dev/null
}

# One write-back in ten is killed, at a random moment between 70% and 100%
# of the time the node's last write-back took: mostly after its journal
# entry, part way through the host files.
killed_cycle() { [ $(((7 * $1 + 3 * $2) % 10)) -eq 0 ]; }
kill_delay() {  # milliseconds of the last write-back
  local ms=$(($1 * (70 + RANDOM % 31) / 100))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

record() { flock "$W/order.lock" sh -c 'echo "$1" >>"$2"' sh "$*" "$W/order.log"; }
fail_cycle() { record "$1 $2 $3 error $4"; }

# One node's cycles; cycle c runs on machine (k + c) mod 2.
run_node() {
  local k=$1 c m dir env run entries=0 listed count n rc started took_ms=500
  while [ ! -e "$W/go" ]; do sleep 0.01; done
  for c in $(seq 0 $((cycles - 1))); do
    m=$(((k + c) % 2))
    dir=${mounts[$m]}/NODE$k
    env=(env ZIBREL_DRIVE_C="${mounts[$m]}" EXTUSER='C:\PCB\EXTUSER' ZIBREL_JOURNAL="$(journal_of "$k")")
    run=(nsenter --net="/run/netns/${ns_cli[$m]}" "${env[@]}")
    cd "$dir" || { fail_cycle "$k" "$c" "$m" "no node directory"; continue; }
    "${run[@]}" "$build/zibrel" MYDOOR >"$W/out.$k" 2>&1 && [ -f USERS.SYS ] ||
      { fail_cycle "$k" "$c" "$m" "MYDOOR exit $?"; continue; }
    door "$k" "$c" || { fail_cycle "$k" "$c" "$m" "door"; continue; }
    if killed_cycle "$k" "$c"; then
      rc=0  # in a subshell whose report of the kill goes nowhere
      (timeout -s KILL "$(kill_delay "$took_ms")" "${run[@]}" "$build/zibrel" /R >"$W/out.$k" 2>&1
        exit $?) 2>/dev/null || rc=$?
    else
      rc=0
      started=$(date +%s%N)
      "${run[@]}" "$build/zibrel" /R >"$W/out.$k" 2>&1 || rc=$?
      took_ms=$((($(date +%s%N) - started) / 1000000))
    fi
    if [ "$rc" -eq 0 ]; then
      entries=$((entries + 1))
      record "$k $c $m done"
      continue
    fi
    [ "$rc" -eq 137 ] || { fail_cycle "$k" "$c" "$m" "/R exit $rc"; continue; }
    # Killed: its entry, if it got that far, is the caller's latest write-back
    # in the journal, read on the brick. Restore it through this machine.
    listed=$("$build/zibrel-restore" "$(journal_path_of "$k" "$brick")" --list 2>/dev/null |
      awk -v u="$(caller_of "$k")" '$4 == "user" && $5 == u && / write-back/ { n = $1; c++ } END { print c + 0, n }') || true
    read -r count n <<<"$listed"
    if [ "$count" -eq "$entries" ]; then
      record "$k $c $m killed-before-entry"
      continue
    fi
    entries=$count
    if ! "${env[@]}" "$build/zibrel-restore" "$(journal_path_of "$k" "${mounts[$m]}")" \
      --entry "$n" --apply >"$W/restore.$k.$c" 2>&1; then
      fail_cycle "$k" "$c" "$m" "restore of entry $n refused: $(tr '\n' ' ' <"$W/restore.$k.$c")"
    elif ! python3 -B "$here/check.py" restored "$(journal_path_of "$k" "$brick")" "$n" "$brick" "$(caller_of "$k")" \
      >"$W/restored.$k.$c"; then
      fail_cycle "$k" "$c" "$m" "$(tr '\n' ' ' <"$W/restored.$k.$c")"
    elif grep -q 'already holds its value from before' "$W/restore.$k.$c"; then
      record "$k $c $m killed-before-writing $n"  # nothing to restore, so no restore journalled
    else
      record "$k $c $m killed-restored $n"
    fi
  done
}

say "$nodes nodes ($shared_nodes sharing one journal), $cycles cycles each, on two machines;" \
  "$( [ -n "$coherent" ] && echo "coherent settings" || echo "GlusterFS's default caching")"
for k in $(seq "$nodes"); do
  run_node "$k" &
  loop_pids+=($!)
done
run_started=$(now)
touch "$W/go"
wait "${loop_pids[@]}" || true
loop_pids=()
run_s=$(since "$run_started")

# --- The serial replay, in the order the cycles ended, on the local copy. ---
while read -r k c m state _; do
  [ "$state" = done ] || continue   # a killed write-back, restored or never begun, left nothing
  (
    cd "$W/replay/NODE$k"
    export ZIBREL_DRIVE_C="$W/replay" EXTUSER='C:\PCB\EXTUSER'
    "$build/zibrel" MYDOOR >/dev/null && door "$k" "$c" && "$build/zibrel" /R >/dev/null
  ) || { say "FAILED: the replay of node $k cycle $c did not run"; exit 1; }
done <"$W/order.log"

# --- The checks, on the brick. ---
for k in $(seq "$nodes"); do echo "$k $(caller_of "$k") $(journal_path_of "$k" "$brick")"; done >"$W/nodes.tsv"
status=0
python3 -B "$here/check.py" results "$W" "$brick" "$build" $((nodes * cycles)) || status=1
awk -v n="$(wc -l <"$W/order.log")" -v t="$run_s" -v s="$setup_s" \
  'BEGIN { printf "multimachine: %d cycles in %.1f s: %.1f cycles/s; set-up took %.1f s\n", n, t, n / t, s }'
if [ "$status" -ne 0 ]; then
  [ -n "$coherent" ] && say "FAILED" || say "FAILED, as expected of GlusterFS's default caching"
fi
exit "$status"
