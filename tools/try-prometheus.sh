#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the test bed: velmora-exporter on 127.0.0.1:19333, and Prometheus on 127.0.0.1:9090 with
# the shipped example configuration (exporter/prometheus/prometheus-scrape.yml and its alert
# rules) scraping it; waits until Prometheus has scraped the exporter, prints a query's result,
# and stops both.
# Usage: tools/testbed.sh --fleet 20 -- tools/try-prometheus.sh [QUERY]
#   QUERY  PromQL (default: count(velmora_device_up == 1), the devices that answer)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/try-common.sh
source "$here/tools/try-common.sh"
query=${1:-count(velmora_device_up == 1)}
command -v prometheus >/dev/null || try_fail "prometheus is not installed: sudo apt-get install prometheus"

# shellcheck disable=SC2119  # the exporter takes no option of this script
try_exporter
cp "$here/exporter/prometheus/prometheus-scrape.yml" "$here/exporter/prometheus/velmora-alerts.yml" "$try_work/"
prometheus --config.file="$try_work/prometheus-scrape.yml" --storage.tsdb.path="$try_work/data" \
  --web.listen-address=127.0.0.1:9090 >"$try_work/prometheus.log" 2>&1 &
try_pids+=($!)
api=http://127.0.0.1:9090/api/v1
echo "waiting for Prometheus to scrape the exporter (up to one scrape interval)..." >&2
for _ in $(seq 150); do
  curl -s --max-time 2 "$api/query" --data-urlencode 'query=up{job="velmora"} == 1' 2>/dev/null |
    grep -q '"value"' && break
  kill -0 "${try_pids[-1]}" 2>/dev/null || try_fail "prometheus stopped:" "$try_work/prometheus.log"
  sleep 0.2
done
curl -s "$api/query" --data-urlencode 'query=up{job="velmora"} == 1' | grep -q '"value"' ||
  try_fail "Prometheus has not scraped the exporter in 30 s:" "$try_work/prometheus.log"
echo "$query"
curl -sf "$api/query" --data-urlencode "query=$query" |
  jq -r '.data.result[] | "\(.metric | del(.__name__) | to_entries | map("\(.key)=\(.value)") | join(","))  \(.value[1])"'
