# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the tour's scripts (tools/try-*.sh): starts velmora-exporter in the test bed's "pc"
# host on 127.0.0.1:19333 and stops it, with whatever else they start, when the script ends.

if [ -z "${VELMORA_NS_PC:-}" ]; then
  # The exporter broadcasts: outside the test bed it would reach the machine's real network.
  echo "$(basename "$0"): run it inside the test bed: tools/testbed.sh --fleet 20 -- $0" >&2
  exit 2
fi
try_work=$(mktemp -d /tmp/velmora-try.XXXXXX)
try_pids=()
try_stop() {
  local pid
  for pid in "${try_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$try_work"
}
trap try_stop EXIT

try_fail() {  # message, log to show
  echo "$(basename "$0"): $1" >&2
  [ -n "${2:-}" ] && tail -20 "$2" >&2
  exit 1
}

try_exporter() {  # exporter options...: starts it polling every second, returns once it has read every device
  velmora-exporter --every 1 "$@" >"$try_work/exporter.log" 2>&1 &
  try_pids+=($!)
  local _
  for _ in $(seq 100); do
    curl -s --max-time 2 http://127.0.0.1:19333/metrics 2>/dev/null | grep -q '^velmora_temperature_celsius' && return 0
    kill -0 "${try_pids[-1]}" 2>/dev/null || try_fail "the exporter stopped:" "$try_work/exporter.log"
    sleep 0.2
  done
  try_fail "the exporter has no reading after 20 s:" "$try_work/exporter.log"
}
