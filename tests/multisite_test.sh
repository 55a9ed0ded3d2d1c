#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Many sites through Prometheus's own scale-out, on one machine: two sites (network namespaces),
# each with its device segments (a simulated fleet each), one velmora-exporter per segment and a
# Prometheus agent that scrapes them and writes to a central Prometheus in a third namespace, the
# configurations made from the shipped examples. Checked through the centre's query API: every
# device of both sites once with its site, up and both temperatures, and the alerting rules
# evaluated there; a site's link cut for a minute and replayed from the agent's log with no gap;
# an exporter stopped for a minute shown as its target down, not as dead devices.
#
# Usage: multisite_test.sh EXPORTER SIMULATOR EXAMPLES_DIR
# Needs root in its network namespaces: run it inside tools/testbed.sh --no-sim, which provides
# that for any user. MULTISITE_FAULT_SECONDS (60) sets how long each fault lasts.
set -euo pipefail
exporter=$1
sim=$2
examples=$3
fault=${MULTISITE_FAULT_SECONDS:-60}
scrape=2  # seconds between scrapes, polls and rule evaluations here
centre_ip=10.99.0.1
centre_port=19090

id=$$
centre=vmc$id
declare -A site_ns=([site-a]=vma$id [site-b]=vmb$id)
work=$(mktemp -d /tmp/velmora-multisite.XXXXXX)
namespaces=()
declare -A pid

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    echo "--- $(basename "$log")" >&2
    tail -n 15 "$log" >&2
  done
  exit 1
}
# shellcheck source=../tools/namespaces.sh
source "$(dirname "$0")/../tools/namespaces.sh"
cleanup() {
  set +e
  # Quickly: the test bed's time-out kills this script 5 s after asking it to stop.
  for p in "${pid[@]}"; do kill "$p" 2>/dev/null; done
  sleep 1
  remove_namespaces "${namespaces[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Namespaces left by a run that was killed outright (its process is gone) are removed first.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
  case "$ns" in vm[abc][0-9]* | vms[0-9]*)
    owner=${ns#vm[abc]}
    [ "$owner" = "$ns" ] && owner=${ns#vms?}
    kill -0 "$owner" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true ;;
  esac
done

add_namespace() {
  # In a user namespace "ip netns add" reports a harmless setns failure once the namespace exists.
  ip netns add "$1" 2>/dev/null || [ -e "/run/netns/$1" ]
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

# The centre listens on an address of its own; each site reaches it over one link, "wan".
add_namespace "$centre"
ip -n "$centre" addr add "$centre_ip/32" dev lo
n=0
for site in site-a site-b; do
  n=$((n + 1))
  ns=${site_ns[$site]}
  add_namespace "$ns"
  ip -n "$centre" link add "$site" type veth peer name wan netns "$ns"
  ip -n "$centre" addr add "10.99.$n.1/30" dev "$site"
  ip -n "$centre" link set "$site" up
  ip -n "$ns" addr add "10.99.$n.2/30" dev wan
  ip -n "$ns" link set wan up
  ip -n "$ns" route add "$centre_ip/32" via "10.99.$n.1"
done

# A segment: a namespace of its own holding a simulated fleet, joined to its site by a link on
# which the site's exporter broadcasts. segment SITE NUMBER DEVICES [SIMULATOR OPTIONS]
declare -A targets devices
segment() {
  local site=$1 k=$2 count=$3
  shift 3
  local ns=${site_ns[$site]} seg=vms$k$id range=10.7$k.0.0/20
  add_namespace "$seg"
  ip -n "$ns" link add "seg$k" type veth peer name eth0 netns "$seg"
  ip -n "$ns" addr add "192.168.$k.1/24" brd "192.168.$k.255" dev "seg$k"
  ip -n "$ns" link set "seg$k" up
  ip -n "$seg" addr add "192.168.$k.10/24" brd "192.168.$k.255" dev eth0
  ip -n "$seg" link set eth0 up
  ip -n "$seg" route add local "$range" dev lo
  ip -n "$ns" route add "$range" via "192.168.$k.10"
  ip netns exec "$seg" "$sim" --fleet "$count" --fleet-first "10.7$k.0.1" --fleet-id "$k" "$@" >"$work/sim$k.log" 2>&1 &
  pid[sim$k]=$!
  for _ in $(seq 50); do grep -q listening "$work/sim$k.log" && break; sleep 0.1; done
  start_exporter "$site" "$k"
  targets[$site]+="${targets[$site]:+, }\"127.0.0.1:1933$k\""
  devices[$site]=$((${devices[$site]:-0} + count))
}
start_exporter() {
  ip netns exec "${site_ns[$1]}" "$exporter" --listen "127.0.0.1:1933$2" --local "192.168.$2.1" \
    --every "$scrape" >>"$work/exporter$2.log" 2>&1 &
  pid[exporter$2]=$!
}

# Each segment's MACs differ from the others' (--fleet-id). Site A: two segments; a quarter of
# the first one's devices answer two polls and then fall silent. Site B: one segment.
segment site-a 1 12 --mute 0.25 --mute-after 2
segment site-a 2 8
segment site-b 3 10
muted=3
total=$((devices[site-a] + devices[site-b]))

# The shipped examples, with this bed's site names, targets, addresses and a faster pace.
pace() { sed -e "s/\(scrape_interval\|evaluation_interval\): .*/\1: ${scrape}s/" "$@"; }
for site in site-a site-b; do
  pace "$examples/site-agent.yml" |
    sed -e "s/site: plant-north/site: $site/" \
        -e "s|- targets: .*|- targets: [${targets[$site]}]|" \
        -e "s|url: .*|url: http://$centre_ip:$centre_port/api/v1/write|" >"$work/$site.yml"
  promtool check config --agent "$work/$site.yml" >/dev/null || fail "the agent's configuration for $site"
  ip netns exec "${site_ns[$site]}" prometheus --enable-feature=agent --config.file="$work/$site.yml" \
    --storage.agent.path="$work/$site-wal" --web.listen-address=127.0.0.1:19095 >"$work/agent-$site.log" 2>&1 &
  pid[agent-$site]=$!
done
pace "$examples/central-receiver.yml" >"$work/central.yml"
cp "$examples/velmora-alerts.yml" "$work/"
ip netns exec "$centre" prometheus --config.file="$work/central.yml" --storage.tsdb.path="$work/central-data" \
  --web.listen-address="$centre_ip:$centre_port" --web.enable-remote-write-receiver >"$work/central.log" 2>&1 &
pid[central]=$!

# The centre's answer to an instant query (at time $2 if given), as the result's JSON.
query() {
  ip netns exec "$centre" curl -sf --max-time 5 "http://$centre_ip:$centre_port/api/v1/query" \
    --data-urlencode "query=$1" ${2:+--data-urlencode "time=$2"} | jq -c '.data.result' || echo '[]'
}
# The value of a query that yields one number; 0 when it yields nothing.
number() { query "$@" | jq -r '.[0].value[1] // "0"'; }
# Waits up to $1 seconds until number "$2" equals $3.
wait_number() {
  local limit=$1 promql=$2 expected=$3 got
  for _ in $(seq "$limit"); do
    got=$(number "$promql")
    [ "$got" = "$expected" ] && return 0
    sleep 1
  done
  fail "$promql is $got, not $expected"
}
check_number() {
  local got
  got=$(number "$1")
  [ "$got" = "$2" ] || fail "$1 is $got, not $2"
}

echo "centre: waiting for $total devices of two sites"
wait_number 90 'count(velmora_device_up)' "$total"
for site in site-a site-b; do check_number "count(velmora_device_up{site=\"$site\"})" "${devices[$site]}"; done
# Once each: one series per device, and one address per device.
check_number 'count(count by (site, instance, mac) (velmora_device_up) > 1)' 0
check_number 'count(count by (mac) (velmora_device_up))' "$total"
check_number 'count(count by (site, address) (velmora_device_info))' "$total"
check_number 'count(up{job="velmora"} == 1)' 3
answering=$((total - muted))
wait_number 30 'count(velmora_temperature_celsius{sensor="0"})' "$answering"
check_number 'count(velmora_temperature_celsius{sensor="1"})' "$answering"
wait_number 30 'count(velmora_device_up == 0)' "$muted"
# The rule is evaluated at the centre, over the sites' series: the silent devices are pending.
wait_number 30 'count(ALERTS{alertname="VelmoraDeviceDown",site="site-a"})' "$muted"
health=$(ip netns exec "$centre" curl -sf "http://$centre_ip:$centre_port/api/v1/rules" |
  jq -r '.data.groups[].rules[] | select(.name == "VelmoraDeviceDown") | .health')
[ "$health" = ok ] || fail "VelmoraDeviceDown evaluates as '$health' at the centre"
echo "centre: $total devices, each once with its site; $answering with two temperatures; $muted pending VelmoraDeviceDown"

# Fault: site A's link to the centre is cut; its agent keeps scraping into its write-ahead log.
cut=$(date +%s)
ip -n "${site_ns[site-a]}" link set wan down
sleep "$fault"
ip -n "${site_ns[site-a]}" link set wan up
ip -n "${site_ns[site-a]}" route replace "$centre_ip/32" via 10.99.1.1
restored=$(date +%s.%N)
restored_at=${restored%.*}
# Caught up once every temperature series of site A holds the cut minute without a gap longer
# than two scrapes: the largest distance between neighbouring samples, and from the window's
# edges to the first and last of them.
window="velmora_temperature_celsius{site=\"site-a\"}[$((restored_at - cut))s]"
largest_gap() {
  query "$window" "$restored_at" | jq --argjson from "$cut" --argjson to "$restored_at" \
    '[.[] | [$from] + [.values[][0]] + [$to] | . as $t | [range(1; length) | $t[.] - $t[.-1]] | max] | max // 1e9'
}
series_in_window() { query "$window" "$restored_at" | jq 'length'; }
caught_up=
for _ in $(seq 120); do
  if [ "$(series_in_window)" = $((2 * (devices[site-a] - muted))) ] &&
    jq -en "$(largest_gap) <= $((2 * scrape))" >/dev/null; then
    caught_up=$(date +%s.%N)
    break
  fi
  sleep 0.5
done
[ -n "$caught_up" ] || fail "site A's cut minute never reached the centre whole (largest gap $(largest_gap) s)"
printf 'link cut for %d s: the centre holds all of it %.1f s after the link came back (largest gap %.1f s)\n' \
  "$((restored_at - cut))" "$(jq -n "$caught_up - $restored")" "$(largest_gap)"

# Fault: site B's only exporter stops. Its target is down; its devices are not reported dead.
kill "${pid[exporter3]}"
wait "${pid[exporter3]}" 2>/dev/null || true
stopped=$(date +%s)
wait_number 30 'count(up{job="velmora",site="site-b"} == 0)' 1
check_number 'count(velmora_device_up{site="site-b"})' 0
check_number 'count(ALERTS{alertname="VelmoraDeviceDown",site="site-b"})' 0
wait_number 30 'count(ALERTS{alertname="VelmoraExporterDown",site="site-b"})' 1
left=$((stopped + fault - $(date +%s)))
[ "$left" -le 0 ] || sleep "$left"
check_number 'count(up{job="velmora",site="site-b"} == 0)' 1
check_number 'count(velmora_device_up{site="site-b"})' 0
check_number 'count(ALERTS{alertname="VelmoraDeviceDown",site="site-b"})' 0
start_exporter site-b 3
wait_number 60 'count(velmora_device_up{site="site-b"} == 1)' "${devices[site-b]}"
echo "exporter stopped for $fault s: its target down (up == 0) and no device alert; its ${devices[site-b]} devices back after"
echo PASS
