#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private two-host network on this machine: "pc" (192.168.77.2) and "device" (192.168.77.10),
# plus an "intruder" (192.168.77.66), joined by a bridge inside network namespaces that this
# script makes and removes. Nothing sent inside them can leave the machine.
#
# Usage: tools/testbed.sh [--no-sim] [--fleet N] [--router] [--segment-size N] [--sim-arg ARG]... [--sim PATH]
#                         [--timeout S] -- COMMAND [ARGS...]
# Runs the simulator in "device" and COMMAND in "pc", then removes everything, also on failure
# or interrupt; COMMAND is stopped after --timeout seconds (default 600). The built programs
# (velmora, velmora-cli, velmora-exporter, velmora-device in build/, or $VELMORA_BUILD) are on
# COMMAND's PATH. COMMAND sees:
#   VELMORA_PC_IP, VELMORA_DEVICE_IP, VELMORA_INTRUDER_IP  the three addresses
#   VELMORA_NS_PC, VELMORA_NS_DEVICE, VELMORA_NS_INTRUDER  the namespace names (for ip netns exec)
#   VELMORA_SIM_LOG                                        the simulator's log of received frames
#   VELMORA_SIM_CONTROL                                    the simulator's --control file (empty: no
#                                                          change), which a test rewrites to push a
#                                                          device out of range, silence it, give it texts
# --fleet N runs the simulator as N devices with addresses from 10.77.0.1 on: the range
# 10.77.0.0/20 is local to "device" (one route, no interface addresses) and routed to it from
# "pc", so devices can also be moved to any address in it. A fleet of more than 4064 devices
# (up to 65534) fills a whole /16 instead: the range is then 10.77.0.0/16. COMMAND then sees VELMORA_FLEET_RANGE and VELMORA_FLEET_SIZE.
# --router adds a "router" (192.168.77.1 on the bridge) with two segments behind it, each with
# --segment-size N simulated devices (default 5), numbered from .129 on:
#   10.20.0.0/24, reached only by --scan (the router drops directed broadcasts to it), MACs 027720xxxxxx;
#   10.30.0.0/24, reached by --broadcast 10.30.0.255 (forwarded: bc_forwarding), MACs 027730xxxxxx.
# "pc" routes both by the router. COMMAND then also sees VELMORA_NS_ROUTER, VELMORA_NS_SCAN_SEGMENT,
# VELMORA_NS_BROADCAST_SEGMENT, VELMORA_SCAN_SEGMENT (10.20.0.0/24), VELMORA_BROADCAST_ADDRESS
# (10.30.0.255), VELMORA_SEGMENT_SIZE, and the simulators' logs VELMORA_SCAN_SIM_LOG, VELMORA_BROADCAST_SIM_LOG.
# Run as root, or as any user where unprivileged user namespaces are allowed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ] && [ -z "${VELMORA_TESTBED_USERNS:-}" ]; then
  # Become root of a private user and mount namespace, where namespaces can be made without privileges.
  export VELMORA_TESTBED_USERNS=1
  exec unshare --user --map-root-user --mount --propagation private "$0" "$@"
fi
if [ -n "${VELMORA_TESTBED_USERNS:-}" ]; then
  mount -t tmpfs tmpfs /run 2>/dev/null || true
  mkdir -p /run/netns
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
sim=${VELMORA_SIM:-$build/sim/velmora-device}
sim_args=()
run_sim=1
fleet=0
fleet_range=10.77.0.0/20
router=0
segment_size=5
limit=600
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sim) run_sim=0; shift ;;
    --fleet) fleet=$2; shift 2 ;;
    --router) router=1; shift ;;
    --segment-size) segment_size=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "testbed: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: testbed.sh [--no-sim] [--sim-arg ARG]... -- COMMAND" >&2; exit 2; }

# Namespaces left by a test bed that was killed outright (its process is gone) are removed first.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
  case "$ns" in vpc* | vdev* | vint* | vrt* | vsa* | vsb*)
    owner=${ns#vpc}; owner=${owner#vdev}; owner=${owner#vint}; owner=${owner#vrt}; owner=${owner#vsa}; owner=${owner#vsb}
    kill -0 "$owner" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true ;;
  esac
done

id=$$
pc=vpc$id; dev=vdev$id; intr=vint$id
rt=vrt$id; seg_scan=vsa$id; seg_bcast=vsb$id
namespaces=("$pc" "$dev" "$intr")
[ "$router" = 1 ] && namespaces+=("$rt" "$seg_scan" "$seg_bcast")
work=$(mktemp -d /tmp/velmora-testbed.XXXXXX)
sim_pid=
segment_pids=()
# shellcheck source=../tools/namespaces.sh
source "$here/tools/namespaces.sh"
cleanup() {
  set +e
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  for p in "${segment_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  remove_namespaces "${namespaces[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ns in "${namespaces[@]}"; do
  # In a user namespace "ip netns add" reports a harmless setns failure once the namespace exists.
  ip netns add "$ns" 2>/dev/null || [ -e "/run/netns/$ns" ]
  ip -n "$ns" link set lo up
done
# The device's namespace holds the bridge; pc and intruder hang off it by veth pairs.
ip -n "$dev" link add br0 type bridge
ip -n "$dev" link set br0 up
ip -n "$dev" addr add 192.168.77.10/24 brd 192.168.77.255 dev br0
attach() {  # namespace, address, bridge port name
  # Made inside the device's namespace, so that no link ever exists in the machine's own.
  ip -n "$dev" link add "$3" type veth peer name eth0 netns "$1"
  ip -n "$dev" link set "$3" master br0 up
  ip -n "$1" addr add "$2/24" brd 192.168.77.255 dev eth0
  ip -n "$1" link set eth0 up
}
attach "$pc" 192.168.77.2 port-pc
attach "$intr" 192.168.77.66 port-intruder

if [ "$fleet" -gt 4064 ]; then
  # As the simulator numbers them: past what a /20 holds without .0 and .255, a whole /16.
  fleet_range=10.77.0.0/16
fi
if [ "$fleet" -gt 0 ]; then
  # Every address of the range is the device host's own, without an address per device; the pc
  # reaches them through it, so one neighbour entry serves them all.
  ip -n "$dev" route add local "$fleet_range" dev lo
  ip -n "$pc" route add "$fleet_range" via 192.168.77.10
  ip -n "$intr" route add "$fleet_range" via 192.168.77.10
  sim_args=(--fleet "$fleet" "${sim_args[@]}")
  export VELMORA_FLEET_RANGE=$fleet_range VELMORA_FLEET_SIZE=$fleet
fi

if [ "$router" = 1 ]; then
  [ "$segment_size" -ge 1 ] && [ "$segment_size" -le 126 ] || { echo "testbed: --segment-size takes 1 to 126" >&2; exit 2; }
  attach "$rt" 192.168.77.1 port-router
  ip netns exec "$rt" sysctl -qw net.ipv4.ip_forward=1
  # Directed broadcasts are forwarded where they come in by the pc's side...
  ip netns exec "$rt" sysctl -qw net.ipv4.conf.all.bc_forwarding=1 net.ipv4.conf.eth0.bc_forwarding=1
  segment() {  # namespace, router's link name, /24 prefix such as 10.20.0
    ip -n "$rt" link add "$2" type veth peer name eth0 netns "$1"
    ip -n "$rt" addr add "$3.1/24" brd "$3.255" dev "$2"
    ip -n "$rt" link set "$2" up
    ip -n "$1" addr add "$3.2/24" brd "$3.255" dev eth0
    ip -n "$1" link set eth0 up
    ip -n "$1" route add default via "$3.1"
    # The devices are the segment host's own addresses from .129 on, as on the device host's range.
    ip -n "$1" route add local "$3.128/25" dev lo
    ip -n "$rt" route add "$3.128/25" via "$3.2"
    ip -n "$pc" route add "$3.0/24" via 192.168.77.1
  }
  segment "$seg_scan" seg-scan 10.20.0
  segment "$seg_bcast" seg-bcast 10.30.0
  # ...except to the scan segment, which only unicast requests reach.
  ip netns exec "$rt" nft -f - <<'RULES'
table ip testbed {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr 10.20.0.255 drop
  }
}
RULES
  export VELMORA_NS_ROUTER=$rt VELMORA_NS_SCAN_SEGMENT=$seg_scan VELMORA_NS_BROADCAST_SEGMENT=$seg_bcast
  export VELMORA_SCAN_SEGMENT=10.20.0.0/24 VELMORA_BROADCAST_ADDRESS=10.30.0.255 VELMORA_SEGMENT_SIZE=$segment_size
  export VELMORA_SCAN_SIM_LOG=$work/sim-scan.log VELMORA_BROADCAST_SIM_LOG=$work/sim-bcast.log
  : >"$VELMORA_SCAN_SIM_LOG"
  : >"$VELMORA_BROADCAST_SIM_LOG"
  segment_sim() {  # namespace, /24 prefix, MAC id, log
    ip netns exec "$1" "$sim" --log "$4" --log-detail --fleet "$segment_size" --fleet-first "$2.129" --fleet-id "$3" \
      --fleet-gateway "$2.1" --fleet-mask 255.255.255.0 >"$work/sim-$1.out" 2>&1 &
    segment_pids+=($!)
    for _ in $(seq 50); do grep -q listening "$work/sim-$1.out" 2>/dev/null && break; sleep 0.05; done
    grep -q listening "$work/sim-$1.out" || { cat "$work/sim-$1.out" >&2; echo "testbed: a segment's simulator did not start" >&2; exit 1; }
  }
  segment_sim "$seg_scan" 10.20.0 32 "$VELMORA_SCAN_SIM_LOG"
  segment_sim "$seg_bcast" 10.30.0 48 "$VELMORA_BROADCAST_SIM_LOG"
fi

export VELMORA_PC_IP=192.168.77.2 VELMORA_DEVICE_IP=192.168.77.10 VELMORA_INTRUDER_IP=192.168.77.66
export VELMORA_NS_PC=$pc VELMORA_NS_DEVICE=$dev VELMORA_NS_INTRUDER=$intr
export VELMORA_SIM_LOG=$work/sim.log
export VELMORA_SIM_CONTROL=$work/sim.control
: >"$VELMORA_SIM_LOG"
: >"$VELMORA_SIM_CONTROL"

if [ "$run_sim" = 1 ]; then
  ip netns exec "$dev" "$sim" --log "$VELMORA_SIM_LOG" --log-detail --control "$VELMORA_SIM_CONTROL" "${sim_args[@]}" \
    >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q listening "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
  grep -q listening "$work/sim.out" || { cat "$work/sim.out" >&2; echo "testbed: the simulator did not start" >&2; exit 1; }
fi

# The built programs by name, as an installed package would have them.
for folder in app sim exporter cli; do
  [ -d "$build/$folder" ] && PATH="$build/$folder:$PATH"
done
export PATH

set +e
ip netns exec "$pc" timeout --kill-after=5 "$limit" "$@"
status=$?
exit $status
