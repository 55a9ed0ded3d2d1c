#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fleet benchmark and runs it in the test bed against BENCH_FLEET_DEVICES simulated
# devices (1,000 by default; up to 65,534), beside the raw C poller, and prints its table.
# BENCH_FLEET_SECONDS (60) sets the sustained polling time, BENCH_FLEET_EVERY (1) the seconds
# between rounds; net.core.rmem_max is BENCH_RMEM_MAX (32 MiB) for the run (tools/with-rmem-max.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_FLEET_DEVICES:-1000}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora-device velmora-fleet-bench velmora-raw-poller >/dev/null
echo "$devices simulated devices"
exec "$here/tools/with-rmem-max.sh" "${BENCH_RMEM_MAX:-33554432}" -- \
  "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 1800 -- \
  "$build/bench/velmora-fleet-bench" --raw "$build/bench/velmora-raw-poller"
