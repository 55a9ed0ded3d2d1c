#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# velmora-cli doctor in the test bed: on a sound pc it finds nothing wrong; then each fault is
# made on purpose, found with the command that fixes it, and taken away again: a directed
# broadcast that no router forwards, a firewall rule dropping UDP to the host port, a process
# holding the port, a device answering from a subnet the pc has no route to.
# Usage, inside the test bed: doctor_test.sh CLI SIMULATOR
set -uo pipefail
cli=$1 sim=$2
stage=$(mktemp -d)
holder='' stray=''
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "$stray" ] && kill "$stray" 2>/dev/null
  nft delete table inet doctortest 2>/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"

# Strict reverse-path filtering would drop the stray device's answers before the doctor saw them.
sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0

doctor() {  # options...; the report in $stage/report, the exit status in $stage/status
  "$cli" doctor --local "$VELMORA_PC_IP" --timeout 500 "$@" >"$stage/report" 2>&1
  echo $? >"$stage/status"
}
exits() {  # status
  cat "$stage/report"
  [ "$(cat "$stage/status")" = "$1" ]
}
says() {  # text
  grep -qF -- "$1" "$stage/report" || { cat "$stage/report"; return 1; }
}
wait_for() {  # text file
  for _ in $(seq 50); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

doctor
check "sound pc: exit 0" exits 0
check "sound pc: the device answered" says "[ok]      discovery: 1 device(s) answered"
check "sound pc: port free" says "UDP port 2222 is free"
check "sound pc: the interface listed" says "eth0: $VELMORA_PC_IP mask 255.255.255.0, broadcast 192.168.77.255"
check "sound pc: no route out is a note" says "[note]    namespace:"
doctor --json
check "sound pc, json: no problem" says '"problems":0'

# A second interface on the same segment.
ip -n "$VELMORA_NS_DEVICE" link add port-pc2 type veth peer name eth1 netns "$VELMORA_NS_PC"
ip -n "$VELMORA_NS_DEVICE" link set port-pc2 master br0 up
ip addr add 192.168.77.3/24 brd 192.168.77.255 dev eth1
ip link set eth1 up
doctor
check "two interfaces on one segment: exit 1" exits 1
check "two interfaces on one segment: named" says "2 interfaces are on 192.168.77.0/24 (eth0, eth1)"
ip link del eth1
doctor
check "one interface again: exit 0" exits 0

# A directed broadcast to a segment behind a router that does not forward it: the silence is a
# problem, with the router named and a scan offered.
ip route add 10.20.0.0/24 via "$VELMORA_DEVICE_IP"
doctor --broadcast 10.20.0.255 --no-local-broadcast
check "unforwarded broadcast: exit 1" exits 1
check "unforwarded broadcast: no answer is the problem" \
  says "[PROBLEM] discovery: no device answered the discovery from $VELMORA_PC_IP within 500 ms"
check "unforwarded broadcast: the router named" \
  says "10.20.0.255 lies behind the router $VELMORA_DEVICE_IP (route 10.20.0.0/24 by eth0)"
check "unforwarded broadcast: a scan offered" says "or ask every address instead: --scan 10.20.0.0/24"
check "unforwarded broadcast: the local segment was not asked" says "the local segments were not asked"
doctor --json --broadcast 10.20.0.255 --no-local-broadcast
check "unforwarded broadcast, json: one problem" says '"problems":1'
ip route del 10.20.0.0/24 via "$VELMORA_DEVICE_IP"

# A firewall rule that drops the devices' answers.
nft -f - <<'RULES'
table inet doctortest {
  chain in {
    type filter hook input priority 0; policy accept;
    udp dport 2222 drop
  }
}
RULES
doctor
check "firewall rule: exit 1" exits 1
check "firewall rule: named" says 'nftables rule "udp dport 2222 drop" in chain inet doctortest in drops UDP datagrams to port 2222'
check "firewall rule: no answer came" says "no device answered"
check "firewall rule: named as a cause of the silence" says "a firewall rule of this host drops the answers"
fix=$(sed -n 's/^ *fix: \(nft delete rule inet doctortest in handle [0-9]*\)$/\1/p' "$stage/report")
check "firewall rule: the fix given removes it" test -n "$fix"
[ -n "$fix" ] && $fix
doctor
check "firewall rule fixed: exit 0" exits 0
doctor --json
nft delete table inet doctortest 2>/dev/null

# The same through iptables (on nftables here, so the rule shows in the ruleset too).
if command -v iptables >/dev/null; then
  iptables -A INPUT -p udp --dport 2222 -j DROP
  doctor
  check "iptables rule: exit 1" exits 1
  check "iptables rule: named" says "drops UDP datagrams to port 2222"
  fix=$(sed -n 's/^ *fix: \(nft delete rule .*\|iptables -D .*\)$/\1/p' "$stage/report" | head -1)
  check "iptables rule: the fix given removes it" test -n "$fix"
  [ -n "$fix" ] && $fix
  doctor
  check "iptables rule fixed: exit 0" exits 0
  iptables -D INPUT -p udp --dport 2222 -j DROP 2>/dev/null
fi

# A process that holds the host port.
"$sim" --bind 0.0.0.0 --port 2222 >"$stage/holder.out" 2>&1 &
holder=$!
wait_for listening "$stage/holder.out"
doctor
check "taken port: exit 1" exits 1
check "taken port: who holds it" says "UDP port 2222 on 0.0.0.0 is held by process $holder (velmora-device)"
check "taken port: the fix" says "fix: stop it: kill $holder"
doctor --json
check "taken port, json: one problem more" says '"level":"problem","text":"UDP port 2222 on 0.0.0.0 is held by process'
kill "$holder"
wait "$holder" 2>/dev/null
holder=

# A device that answers from a subnet the pc has no route to.
ip netns exec "$VELMORA_NS_INTRUDER" ip route add local 10.99.0.0/24 dev lo
ip netns exec "$VELMORA_NS_INTRUDER" "$sim" --fleet 1 --fleet-first 10.99.0.5 --fleet-id 153 >"$stage/stray.out" 2>&1 &
stray=$!
wait_for listening "$stage/stray.out"
doctor
check "wrong subnet: exit 1" exits 1
check "wrong subnet: named" says "device 027799000001 answers from 10.99.0.5 on eth0 ($VELMORA_PC_IP): no route of this host reaches 10.99.0.5"
check "wrong subnet: the fix" says "fix: ip route add 10.99.0.5/32 dev eth0; then velmora-cli set network FREE-ADDRESS-IN-192.168.77.0/24 GATEWAY MASK --device 10.99.0.5 --local $VELMORA_PC_IP"
check "wrong subnet: only that device" test "$(grep -c 'PROBLEM\] discovery' "$stage/report")" = 1
ip route add 10.99.0.5/32 dev eth0
doctor
check "wrong subnet, with the fix's route: exit 0" exits 0
check "wrong subnet, with the fix's route: both answered" says "2 device(s) answered"

# The stray device takes the sound one's MAC, through the route the fix gave, as an operator might by mistake.
"$cli" set mac 0A1B2C3D4E5F --device 10.99.0.5 --local "$VELMORA_PC_IP" >/dev/null
"$cli" apply --device 10.99.0.5 --local "$VELMORA_PC_IP" >/dev/null
doctor
check "duplicate MAC: exit 1" exits 1
check "duplicate MAC: named" says "MAC 0A1B2C3D4E5F answers from 2 addresses: 10.99.0.5, 192.168.77.10"
check "duplicate MAC: the fix" says "fix: give all but one a MAC of its own: velmora-cli set mac NEW-MAC --device"
kill "$stray"
wait "$stray" 2>/dev/null

# Two strays on one address.
ip netns exec "$VELMORA_NS_INTRUDER" "$sim" --fleet 2 --shared-address 1 --fleet-first 10.99.0.5 --fleet-id 153 \
  >"$stage/stray.out" 2>&1 &
stray=$!
wait_for listening "$stage/stray.out"
doctor
check "duplicate address: exit 1" exits 1
check "duplicate address: named" says "2 devices answer from 10.99.0.5: 027799000001, 027799000002"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all doctor checks passed"
