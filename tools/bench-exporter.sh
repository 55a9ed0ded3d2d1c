#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The exporter under load: in the test bed with 1,000 simulated devices, velmora-exporter polls
# them all (every BENCH_EXPORTER_EVERY seconds, 1 by default) while a client on loopback scrapes
# /metrics BENCH_SCRAPE_RATE times a second (50) for BENCH_SCRAPE_SECONDS (60). Prints the table,
# then how long the exporter took to end on SIGTERM with the load still on.
# BENCH_DEVICES (1000, up to 65534) sets the fleet; net.core.rmem_max is BENCH_RMEM_MAX (32 MiB)
# for the run (tools/with-rmem-max.sh). BENCH_GZIP=1 asks for gzip, as Prometheus does.
# BENCH_ATTACK adds hostile clients beside the scrapes (see bench/velmora_scrape_load.cpp):
#   passwords  the scrapes carry a password (bcrypt cost 12, checked once), while 32 addresses
#              send a wrong one each second
#   stalled    48 connections from 3 addresses ask for the page and never read it
#   crowd      640 connections from 40 addresses trickle requests that never end, or stay silent
# BENCH_EXPORTER runs another build of velmora-exporter (an older one, to compare).
# BENCH_LIMITS=1 gives every sensor of every device limits (--limits; 5 to 23 °C, a delay of 30 s,
# the default deadband): the simulated readings cross 23 °C all the time, so that excursions begin
# and end throughout the run, for the excursion machine's cost.
# BENCH_RECORD=1 writes the sealed record (--record) into a temporary folder, for the record's cost.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_DEVICES:-1000}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velmora-exporter velmora-device velmora-scrape-load >/dev/null
work=$(mktemp -d /tmp/velmora-bench-exporter.XXXXXX)
trap 'rm -rf "$work"' EXIT
attack=()
web=()
case "${BENCH_ATTACK:-}" in
  '') ;;
  passwords)
    printf 'basic_auth_users:\n  prometheus: %s\n' "$(htpasswd -nbB -C 12 prometheus right | cut -d: -f2)" >"$work/web.yml"
    web=(--web.config.file "$work/web.yml")
    attack=(--user prometheus --password right --wrong-passwords 32) ;;
  stalled) attack=(--stalled 48) ;;
  crowd) attack=(--crowd 640) ;;
  *) echo "bench-exporter: BENCH_ATTACK is passwords, stalled or crowd" >&2; exit 2 ;;
esac
if [ -n "${BENCH_LIMITS:-}" ]; then
  { echo device,sensor,low,high,delay,deadband
    for ((n = 1; n <= devices; n++)); do printf '0277%08X,*,5,23,30s,\n' "$n"; done; } >"$work/limits.csv"
  web+=(--limits "$work/limits.csv")
fi
if [ -n "${BENCH_RECORD:-}" ]; then
  web+=(--record "$work/record.sqlite")
fi
export BENCH_EXPORTER_BINARY=${BENCH_EXPORTER:-$build/exporter/velmora-exporter}

"$here/tools/with-rmem-max.sh" "${BENCH_RMEM_MAX:-33554432}" -- \
  "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 900 -- bash -c '
  set -euo pipefail
  build=$1 devices=$2
  shift 2
  web=() attack=()
  while [ "$1" != -- ]; do web+=("$1"); shift; done
  shift
  attack=("$@")
  "$BENCH_EXPORTER_BINARY" --listen 127.0.0.1:19333 --local "$VELMORA_PC_IP" \
    --every "${BENCH_EXPORTER_EVERY:-1}" "${web[@]}" 2>/dev/null &
  exporter=$!
  trap "kill $exporter 2>/dev/null" EXIT
  echo "velmora-exporter polling $devices simulated devices every ${BENCH_EXPORTER_EVERY:-1} s;" \
       "${BENCH_SCRAPE_RATE:-50} scrapes/s for ${BENCH_SCRAPE_SECONDS:-60} s${BENCH_ATTACK:+, under attack: $BENCH_ATTACK}${BENCH_LIMITS:+, limits on every sensor}${BENCH_RECORD:+, writing the record}:"
  status=0
  "$build/bench/velmora-scrape-load" --port 19333 --pid "$exporter" --expect-devices "$devices" \
    --rate "${BENCH_SCRAPE_RATE:-50}" --seconds "${BENCH_SCRAPE_SECONDS:-60}" ${BENCH_GZIP:+--encoding gzip} \
    "${attack[@]}" || status=$?
  # The stop, timed while the hostile clients are still connected.
  "$build/bench/velmora-scrape-load" --port 19333 --pid "$exporter" --rate 1 --seconds 3 "${attack[@]}" \
    >/dev/null 2>&1 &
  load=$!
  sleep 2.5
  started=$(date +%s%N)
  kill -TERM "$exporter"
  (sleep 10; kill -KILL "$exporter" 2>/dev/null) &
  watchdog=$!
  wait "$exporter" || true
  echo "stop on SIGTERM: $(( ($(date +%s%N) - started) / 1000000 )) ms (killed at 10 s if still running)"
  kill "$watchdog" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
  exit $status
' bash "$build" "$devices" "${web[@]}" -- "${attack[@]}"
