#!/usr/bin/env bash
# A remote file over SSH (build/bench/remote_bench) on two links this script makes and takes
# down again: loopback, inside a network namespace of its own, and a link of 20 ms round trip
# at 100 Mbit/s between two namespaces, joined through two vde_switch and a wirefilter between
# them (10 ms each way, 12,500,000 bytes/s), since the kernel here has no netem. A private
# sshd with keys of its own serves the log in the server's namespace. No traffic leaves the
# namespaces. Needs root (namespaces), iproute2, vde2, openssh-server and ripgrep.
# Usage: bench/remote_bench.sh [loopback|wan|both]   (BUILD_DIR, BYTES: the log's size,
#        default 2.5 GB; STREAM_BYTES: the streamed scan's, default 256 MB; LOG: a log to use)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
links=${1:-both}
bytes=${BYTES:-2684354560}
stream=${STREAM_BYTES:-268435456}
bench=$build/bench/remote_bench
[ -x "$bench" ] || { echo "remote_bench.sh: build $bench first" >&2; exit 2; }
for tool in ip vde_switch wirefilter vde_plug2tap /usr/sbin/sshd ssh rg; do
  command -v "$tool" > /dev/null || { echo "remote_bench.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d /var/tmp/lpremote-XXXXXX)
tag=lpb$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for file in "$work"/*.pid; do kill "$(cat "$file" 2> /dev/null)" 2> /dev/null || true; done
  for ns in "$tag-l" "$tag-c" "$tag-s"; do ip netns del "$ns" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

log=${LOG:-}
if [ -z "$log" ]; then
  log=$work/system.log
  echo "making a $((bytes >> 20)) MB log"
  "$bench" --make-log "$log" "$bytes"
fi

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" < /dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" < /dev/null
cp "$work/client_key.pub" "$work/authorized_keys"

# sshd on ADDRESS in namespace NS; the client's configuration names it benchhost.
start_sshd() {
  local ns=$1 address=$2
  cat > "$work/sshd_config" << EOF
ListenAddress $address
Port 2222
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
PidFile none
LogLevel ERROR
EOF
  mkdir -p /run/sshd
  ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
  pids+=($!)
  echo "[$address]:2222 $(cat "$work/host_key.pub")" > "$work/known_hosts"
  cat > "$work/ssh_config" << EOF
Host benchhost
  HostName $address
  Port 2222
  User $(id -un)
  IdentityFile $work/client_key
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
EOF
  sleep 0.5
}

run() {
  local ns=$1 iface=$2
  ip netns exec "$ns" "$bench" --address "benchhost:$log" --ssh-config "$work/ssh_config" \
    --local "$log" --iface "$iface" --stream-bytes "$stream"
}

if [ "$links" = loopback ] || [ "$links" = both ]; then
  echo "== loopback"
  ip netns add "$tag-l"
  ip -n "$tag-l" link set lo up
  start_sshd "$tag-l" 127.0.0.1
  run "$tag-l" lo
  kill "${pids[-1]}"
fi

if [ "$links" = wan ] || [ "$links" = both ]; then
  echo "== 20 ms round trip, 100 Mbit/s"
  vde_switch -s "$work/sw1" -d -p "$work/sw1.pid"
  vde_switch -s "$work/sw2" -d -p "$work/sw2.pid"
  wirefilter -v "$work/sw1:$work/sw2" -d 10 -b 12500000 -c 4000000 --daemon \
    --pidfile "$work/wire.pid"
  ip netns add "$tag-c"
  ip netns add "$tag-s"
  ip netns exec "$tag-c" vde_plug2tap -s "$work/sw1" -d -P "$work/tapc.pid" tap0
  ip netns exec "$tag-s" vde_plug2tap -s "$work/sw2" -d -P "$work/taps.pid" tap0
  for side in c:1 s:2; do
    ns=$tag-${side%%:*}
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "10.213.0.${side##*:}/24" dev tap0
    ip -n "$ns" link set tap0 up
  done
  start_sshd "$tag-s" 10.213.0.2
  run "$tag-c" tap0
fi
