#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fleet benchmark and runs it in the test bed against 1,000 simulated devices, beside
# the raw C poller, and prints its table. BENCH_FLEET_SECONDS (60) sets the sustained polling time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora-device velmora-fleet-bench velmora-raw-poller >/dev/null
exec "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet 1000 --timeout 900 -- \
  "$build/bench/velmora-fleet-bench" --raw "$build/bench/velmora-raw-poller"
