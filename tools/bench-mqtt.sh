#!/usr/bin/env bash
# The exporter's MQTT output under load: in the test bed with 1,000 simulated devices polled every
# BENCH_MQTT_EVERY seconds (10), velmora-exporter runs first serving HTTP alone, then publishing to
# a mosquitto on loopback as well (with Home Assistant discovery), each for BENCH_MQTT_SECONDS (60)
# once every device is found. A subscriber takes every state. Prints messages per second, the states
# taken against those expected, and the exporter's CPU in both runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_DEVICES:-1000}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velmora-exporter velmora-device >/dev/null

exec "$here/tools/testbed.sh" --sim "$build/sim/velmora-device" --fleet "$devices" --timeout 900 -- bash -c '
  set -euo pipefail
  exporter_bin=$0/exporter/velmora-exporter devices=$1
  every=${BENCH_MQTT_EVERY:-10} seconds=${BENCH_MQTT_SECONDS:-60}
  work=$(mktemp -d)
  pids=()
  trap "kill \${pids[*]} 2>/dev/null; rm -rf $work" EXIT
  tick=$(getconf CLK_TCK)

  metrics() {  # the exposition, over a bare HTTP/1.0 exchange
    exec 3<>/dev/tcp/127.0.0.1/19333 && printf "GET /metrics HTTP/1.0\r\n\r\n" >&3 && cat <&3 && exec 3<&-
  }
  value() { metrics 2>/dev/null | awk -v n="$1" "\$1 == n { print \$2 }"; }
  cpu_ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }
  wait_for() {  # metric value, seconds
    for _ in $(seq $(( $3 * 10 ))); do [ "$(value "$1")" = "$2" ] && return 0; sleep 0.1; done
    echo "bench: $1 never reached $2" >&2; return 1
  }

  printf "listener 18830 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n" >"$work/broker.conf"
  /usr/sbin/mosquitto -c "$work/broker.conf" 2>"$work/broker.log" &
  broker=$!; pids+=($broker)

  run() {  # label, extra exporter options...
    local label=$1; shift
    "$exporter_bin" --listen 127.0.0.1:19333 --local "$VELMORA_PC_IP" --every "$every" "$@" 2>"$work/exporter.log" &
    local exporter=$!; pids+=($exporter)
    wait_for velmora_devices "$devices" 30
    [ $# -gt 0 ] && wait_for velmora_mqtt_connected 1 10
    # Past the first full publication, on a round boundary as the window opens.
    sleep "$every"
    : >"$work/states"
    mosquitto_sub -h 127.0.0.1 -p 18830 -t "velmora/+/state" >"$work/states" &
    local sub=$!; pids+=($sub)
    sleep 0.5
    local published0 cpu0 broker0 start end
    published0=$(value velmora_mqtt_messages_published_total); published0=${published0:-0}
    cpu0=$(cpu_ticks $exporter); broker0=$(cpu_ticks $broker); start=$(date +%s.%N)
    sleep "$seconds"
    local published cpu brokercpu
    published=$(value velmora_mqtt_messages_published_total); published=${published:-0}
    cpu=$(cpu_ticks $exporter); brokercpu=$(cpu_ticks $broker); end=$(date +%s.%N)
    kill $sub; wait $sub 2>/dev/null || true
    local rss; rss=$(awk "/VmHWM/ { print \$2 / 1024 }" /proc/$exporter/status)
    kill $exporter; wait $exporter 2>/dev/null || true
    awk -v label="$label" -v p0="$published0" -v p1="$published" -v c0="$cpu0" -v c1="$cpu" \
        -v b0="$broker0" -v b1="$brokercpu" -v t0="$start" -v t1="$end" -v tick="$tick" \
        -v states="$(wc -l <"$work/states")" -v devices="$devices" -v every="$every" -v rss="$rss" "BEGIN {
      wall = t1 - t0
      printf \"%-26s | %9.1f s | %12.1f | %7d of %-7d | %9.2f %% | %9.2f %% | %7.1f MiB\n\", label, wall,
        (p1 - p0) / wall, states, devices * wall / every, 100 * (c1 - c0) / tick / wall,
        100 * (b1 - b0) / tick / wall, rss
    }"
  }

  echo "velmora-exporter, $devices simulated devices polled every $every s, measured for $seconds s:"
  echo "run                        | window     | messages/s   | states taken (expected) | exporter CPU | broker CPU | peak RSS"
  run "HTTP alone"
  run "HTTP and MQTT (discovery)" --mqtt mqtt://127.0.0.1:18830
' "$build" "$devices"
