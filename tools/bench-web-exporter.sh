#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet pages served by velmora-exporter itself, in the test bed with BENCH_DEVICES simulated
# devices (65,000 by default) polled every BENCH_EXPORTER_EVERY seconds (10): first the exporter
# alone for BENCH_SECONDS (120) with no page open (its CPU and resident memory from /proc), then
# three fresh loads of the fleet page in headless chromium for the time to the first screen, then
# BENCH_PAGES fleet pages (10) open at once, each in a chromium of its own, for BENCH_SECONDS
# again. BENCHMARKS.md has the latest run. net.core.rmem_max is BENCH_RMEM_MAX (32 MiB) for the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_DEVICES:-65000}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velmora-exporter velmora-device >/dev/null

"$here/tools/with-rmem-max.sh" "${BENCH_RMEM_MAX:-33554432}" -- \
  "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 1500 -- bash -c '
  set -euo pipefail
  here=$1 build=$2 devices=$3
  every=${BENCH_EXPORTER_EVERY:-10} seconds=${BENCH_SECONDS:-120} pages=${BENCH_PAGES:-10}
  port=19333
  work=$(mktemp -d /tmp/velmora-bench-web.XXXXXX)
  browsers=()
  ip link set lo up
  # Room for the pages: ten streams and their requests from one address, under half the slots.
  "$build/exporter/velmora-exporter" --listen 127.0.0.1:$port --local "$VELMORA_PC_IP" --every "$every" \
    --web.max-requests 100 2>"$work/exporter.log" &
  exporter=$!
  cleanup() {
    for b in "${browsers[@]}"; do kill "$b" 2>/dev/null || true; done
    kill "$exporter" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  # Until /metrics lists the whole fleet: nothing of the pages is asked before the first phase.
  until curl -s "http://127.0.0.1:$port/metrics" | grep -qx "velmora_devices $devices"; do
    kill -0 "$exporter" || { cat "$work/exporter.log"; exit 1; }
    sleep 1
  done
  ticks=$(getconf CLK_TCK)
  cpu() { awk "{print \$14 + \$15}" "/proc/$exporter/stat"; }
  kib() { awk -v k="$1:" "\$1 == k {print \$2}" "/proc/$exporter/status"; }
  measure() {  # label: CPU share and resident memory over $seconds
    local start samples=() most=0 rss
    start=$(cpu)
    for _ in $(seq "$seconds"); do
      rss=$(kib VmRSS)
      samples+=("$rss")
      [ "$rss" -gt "$most" ] && most=$rss
      sleep 1
    done
    local used=$(( $(cpu) - start ))
    local median
    median=$(printf "%s\n" "${samples[@]}" | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}")
    echo "$1: CPU $(awk -v t="$used" -v h="$ticks" -v s="$seconds" "BEGIN {printf \"%.2f\", 100 * t / h / s}") % of a core;" \
      "resident memory median $(( median / 1024 )) MiB, at most $(( most / 1024 )) MiB (VmHWM so far $(( $(kib VmHWM) / 1024 )) MiB);" \
      "established connections $(ss -Htn state established "( sport = :$port )" | wc -l);" \
      "$(curl -s "http://127.0.0.1:$port/metrics" | awk "\$1 == \"velmora_web_event_streams\" {open = \$2}
        \$1 == \"velmora_web_event_streams_dropped_total\" {dropped = \$2}
        END {printf \"event streams open %d, dropped so far %d\", open, dropped}")"
  }
  echo "velmora-exporter polling $devices simulated devices every $every s"
  measure "no page open, $seconds s"

  for run in 1 2 3; do
    /usr/bin/python3 "$here/tests/web_page_test.py" --base-url "http://127.0.0.1:$port" --devices "$devices" \
      --only first_screen | grep -E "^    |^FAIL" | sed "s/^    //"
  done

  for i in $(seq "$pages"); do
    mkdir -p "$work/profile-$i"
    chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run --disable-sync \
      --disable-background-networking --disable-component-update --disable-default-apps --disable-extensions \
      --user-data-dir="$work/profile-$i" "http://127.0.0.1:$port/" >/dev/null 2>&1 &
    browsers+=($!)
  done
  sleep 30  # every page loaded and following the rounds
  measure "$pages pages open, $seconds s"
  echo "round document: $(curl -s "http://127.0.0.1:$port/api/v1/devices" | wc -c) bytes"
  # Every page comes from this one address, which holds at most 16 connections.
  echo "connections refused, as the exporter logged them: $(grep -c "refused a connection" "$work/exporter.log" || true) line(s)"
  grep "refused a connection" "$work/exporter.log" | tail -2 || true
' bash "$here" "$build" "$devices"
