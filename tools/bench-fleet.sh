#!/usr/bin/env bash
# Builds the fleet benchmark and runs it in the test bed against BENCH_FLEET_DEVICES simulated
# devices (1,000 by default; up to 65,534), beside the raw C poller, and prints its table.
# BENCH_FLEET_SECONDS (60) sets the sustained polling time, BENCH_FLEET_EVERY (1) the seconds
# between rounds. net.core.rmem_max, which caps every socket's receive buffer, is one value for
# the whole machine (no namespace has its own): it is set to BENCH_RMEM_MAX (32 MiB) for the run
# and put back afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_FLEET_DEVICES:-1000}
rmem=${BENCH_RMEM_MAX:-33554432}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora-device velmora-fleet-bench velmora-raw-poller >/dev/null

before=$(sysctl -n net.core.rmem_max)
if [ "$before" != "$rmem" ]; then
  if sysctl -qw net.core.rmem_max="$rmem" 2>/dev/null; then
    trap 'sysctl -qw net.core.rmem_max="$before"' EXIT
  else
    echo "bench-fleet: cannot set net.core.rmem_max (not root?); it stays $before" >&2
  fi
fi
echo "net.core.rmem_max $(sysctl -n net.core.rmem_max) during the run; $devices devices"
"$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 1800 -- \
  "$build/bench/velmora-fleet-bench" --raw "$build/bench/velmora-raw-poller"
