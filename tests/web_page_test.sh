#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet pages in headless chromium against the mock server, everything on the loopback of a
# network namespace of its own (run it under tools/isolated.sh): first 1,000 devices with a
# record, behind basic auth, through every check; then 65,000 devices without a record, for the
# time to the first screen and the filter's at that size (reported, not bounded), and the pages'
# own history in place of the record.
# Usage: web_page_test.sh SOURCE-FOLDER [SCREENSHOT-FOLDER]
set -euo pipefail
top=$1
shots=${2:-}
python=/usr/bin/python3
harness=$top/tests/web_page_test.py
work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # called by the trap below
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up

start_mock() {  # port, options...: starts the mock server and waits until it listens
  local port=$1
  shift
  "$python" "$top/web/tools/mock_server.py" --port "$port" "$@" >"$work/mock-$port.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    grep -q '^listening on' "$work/mock-$port.log" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "the mock server on port $port did not start:" >&2
  cat "$work/mock-$port.log" >&2
  return 1
}

control() {  # port, action: a command line that changes a device of that mock
  echo "curl -fsS -X POST http://127.0.0.1:$1/mock/$2"
}

# Devices 31 and 41 (MACs ...1F and ...29): none of the mock's scripted changes touch them.
printf 'velmora-secret\n' >"$work/password"
start_mock 18081 --devices 1000 --interval 1 --history record --basic-auth viewer:velmora-secret
shot_args=()
[ -n "$shots" ] && shot_args=(--screenshots "$shots")
status=0
"$python" "$harness" --base-url http://127.0.0.1:18081 --user viewer --password-file "$work/password" \
  --devices 1000 --down-mac 02770000001F --down-command "$(control 18081 silence/02770000001F)" \
  --excursion-mac 027700000029 --excursion-command "$(control 18081 out-of-range/027700000029)" \
  "${shot_args[@]}" || status=1

start_mock 18082 --devices 65000 --interval 10 --history page
"$python" "$harness" --base-url http://127.0.0.1:18082 --devices 65000 --only first_screen,filter,sparklines,device_page,console \
  --filter-bound-ms 0 \
  || status=1
exit $status
