#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The exporter under load: in the test bed with 1,000 simulated devices, velmora-exporter polls
# them all (every BENCH_EXPORTER_EVERY seconds, 1 by default) while a client on loopback scrapes
# /metrics BENCH_SCRAPE_RATE times a second (50) for BENCH_SCRAPE_SECONDS (60). Prints the table.
# BENCH_DEVICES (1000, up to 65534) sets the fleet; net.core.rmem_max is BENCH_RMEM_MAX (32 MiB)
# for the run (tools/with-rmem-max.sh). BENCH_GZIP=1 asks for gzip, as Prometheus does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_DEVICES:-1000}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velmora-exporter velmora-device velmora-scrape-load >/dev/null

exec "$here/tools/with-rmem-max.sh" "${BENCH_RMEM_MAX:-33554432}" -- \
  "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 900 -- bash -c '
  set -euo pipefail
  "$0/exporter/velmora-exporter" --listen 127.0.0.1:19333 --local "$VELMORA_PC_IP" \
    --every "${BENCH_EXPORTER_EVERY:-1}" 2>/dev/null &
  exporter=$!
  trap "kill $exporter 2>/dev/null" EXIT
  echo "velmora-exporter polling $1 simulated devices every ${BENCH_EXPORTER_EVERY:-1} s;" \
       "${BENCH_SCRAPE_RATE:-50} scrapes/s for ${BENCH_SCRAPE_SECONDS:-60} s:"
  "$0/bench/velmora-scrape-load" --port 19333 --pid "$exporter" --expect-devices "$1" \
    --rate "${BENCH_SCRAPE_RATE:-50}" --seconds "${BENCH_SCRAPE_SECONDS:-60}" ${BENCH_GZIP:+--encoding gzip}
' "$build" "$devices"
