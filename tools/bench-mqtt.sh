#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The exporter's MQTT output under load: in the test bed with 1,000 simulated devices polled every
# BENCH_MQTT_EVERY seconds (10), velmora-exporter runs first serving HTTP alone, then publishing to
# a mosquitto on loopback as well (with Home Assistant discovery), each for BENCH_MQTT_SECONDS (60)
# once every device is found. A subscriber takes every state. Prints the states per second and per
# poll round, their delay from reading to subscriber, the exporter's and the broker's CPU, and how
# long after a broker restart (fresh, no persistence) every config and availability is back.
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
    mosquitto_sub -h 127.0.0.1 -p 18830 -t "velmora/+/state" -F "%U %p" >"$work/states" &
    local sub=$!; pids+=($sub)
    sleep 0.5
    local cpu0 broker0 start end
    cpu0=$(cpu_ticks $exporter); broker0=$(cpu_ticks $broker); start=$(date +%s.%N)
    sleep "$seconds"
    local cpu brokercpu
    cpu=$(cpu_ticks $exporter); brokercpu=$(cpu_ticks $broker); end=$(date +%s.%N)
    kill $sub; wait $sub 2>/dev/null || true
    local rss; rss=$(awk "/VmHWM/ { print \$2 / 1024 }" /proc/$exporter/status)
    local back=-
    if [ $# -gt 0 ]; then
      # A fresh broker: how long until every config, every availability and the bridge status are there.
      kill $broker; wait $broker 2>/dev/null || true
      sleep 3
      /usr/sbin/mosquitto -c "$work/broker.conf" 2>>"$work/broker.log" &
      broker=$!; pids+=($broker)
      local restarted; restarted=$(date +%s.%N)
      sleep 0.2
      mosquitto_sub -h 127.0.0.1 -p 18830 -t "#" -F "%U %t" >"$work/all" &
      sub=$!; pids+=($sub)
      local want=$(( devices * 3 + 1 ))
      for _ in $(seq 300); do
        [ "$(grep -cE "/config\$|/availability\$|/bridge/status\$" "$work/all")" -ge $want ] && break
        sleep 0.1
      done
      kill $sub; wait $sub 2>/dev/null || true
      back=$(grep -E "/config\$|/availability\$|/bridge/status\$" "$work/all" | awk -v s="$restarted" -v want=$want \
        "NR == want { printf \"%.0f ms\", 1000 * (\$1 - s) } END { if (NR < want) print \"incomplete\" }")
    fi
    kill $exporter; wait $exporter 2>/dev/null || true
    # Each state: when it came (%U) and its reading time. Rounds are told apart by reading time;
    # the first and last may be cut by the window, so only those between count.
    awk -v label="$label" -v c0="$cpu0" -v c1="$cpu" \
        -v b0="$broker0" -v b1="$brokercpu" -v t0="$start" -v t1="$end" -v tick="$tick" \
        -v devices="$devices" -v every="$every" -v rss="$rss" -v back="$back" "
      match(\$0, /\"time\":\"[0-9T:.-]+Z\"/) {
        t = substr(\$0, RSTART + 8, RLENGTH - 10)
        read = substr(t, 12, 2) * 3600 + substr(t, 15, 2) * 60 + substr(t, 18, 6)
        lag = (\$1 % 86400) - read; if (lag < -43200) lag += 86400
        if (n == 0) first = read
        k = int((read - first + every / 2) / every); count[k]++; if (k > last) last = k
        n++; sum += lag; if (lag > worst) worst = lag
        if (\$1 >= t0 && \$1 <= t1) inside++
      }
      END {
        low = -1; high = 0
        for (k = 1; k < last; k++) { if (low < 0 || count[k] < low) low = count[k]; if (count[k] > high) high = count[k] }
        wall = t1 - t0
        rounds = (low < 0) ? \"-\" : sprintf(\"%d to %d of %d\", low, high, devices)
        delay = n ? sprintf(\"%.0f / %.0f ms\", 1000 * sum / n, 1000 * worst) : \"-\"
        printf \"%-26s | %8.1f | %20s | %15s | %8.2f %% | %8.2f %% | %6.1f MiB | %s\\n\", label, inside / wall,
          rounds, delay, 100 * (c1 - c0) / tick / wall, 100 * (b1 - b0) / tick / wall, rss, back
      }" "$work/states"
  }

  echo "velmora-exporter, $devices simulated devices polled every $every s, measured for $seconds s:"
  echo "run                        | states/s | states a poll round  | delay mean/max  | exporter CPU | broker CPU | peak RSS | all back after a broker restart"
  run "HTTP alone"
  run "HTTP and MQTT (discovery)" --mqtt mqtt://127.0.0.1:18830
' "$build" "$devices"
