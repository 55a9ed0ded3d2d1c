#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet page's figures in headless chromium against the mock server (web/tools/mock_server.py),
# in a network namespace of its own where nothing can leave the machine: for each fleet size, the
# time to the first screen over three fresh loads, and a filter typed a key at a time.
# BENCHMARKS.md has the latest run. Needs chromium, chromium-driver and python3-selenium.
# Usage: tools/bench-web.sh [SIZE...]   (default: 1000 65000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VELMORA_BENCH_WEB_ISOLATED:-}" ]; then
  export VELMORA_BENCH_WEB_ISOLATED=1
  exec "$here/tools/isolated.sh" "$0" "$@"
fi
ip link set lo up
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 65000)
log=$(mktemp)
mock=
trap '[ -n "$mock" ] && kill "$mock" 2>/dev/null; rm -f "$log"' EXIT
port=18090
for size in "${sizes[@]}"; do
  history=record
  [ "$size" -gt 10000 ] && history=page
  /usr/bin/python3 "$here/web/tools/mock_server.py" --port $port --devices "$size" --interval 10 --history $history >"$log" 2>&1 &
  mock=$!
  until grep -q '^listening on' "$log"; do kill -0 "$mock" || { cat "$log"; exit 1; }; sleep 0.2; done
  echo "=== $size devices (sparklines from the $history)"
  for run in 1 2 3; do
    checks=first_screen
    [ $run = 3 ] && checks=first_screen,filter
    /usr/bin/python3 "$here/tests/web_page_test.py" --base-url http://127.0.0.1:$port --devices "$size" \
      --only $checks --filter-bound-ms 0 | grep -E '^    |^FAIL' | sed 's/^    //'
  done
  kill "$mock"
  wait "$mock" 2>/dev/null || true
  mock=
  port=$((port + 1))
done
