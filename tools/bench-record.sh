#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The record benchmark: writes BENCH_RECORD_DAYS (365) days of BENCH_RECORD_DEVICES (1,000)
# synthetic devices of two sensors, six readings a minute, with an excursion a day and a silence a
# week each, through the record's own writer on a fast clock; then prints the record's size per
# device and day, and times `report` over the last 30 days (JSON, and the PDF) and `verify` of the
# whole record. Nothing is sent anywhere. The record is written under BENCH_RECORD_DIR
# (build/bench-record) and removed at the end unless BENCH_RECORD_KEEP=1; a year of 1,000
# devices takes about 9 GB, checked against the free space first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
devices=${BENCH_RECORD_DEVICES:-1000}
days=${BENCH_RECORD_DAYS:-365}
work=${BENCH_RECORD_DIR:-$build/bench-record}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora-record-fill velmora-cli >/dev/null

mkdir -p "$work"
record=$work/bench.record
rm -f "$record" "$record"-wal "$record"-shm "$record".lock
# About 25 kB a device and day, with room to spare.
need=$((devices * days * 30))
free=$(df --output=avail -k "$work" | tail -1)
if [ "$free" -lt "$need" ]; then
  echo "bench-record: $work has $((free / 1024)) MiB free; $devices devices for $days days need about $((need / 1024)) MiB" >&2
  exit 1
fi
cleanup() { [ "${BENCH_RECORD_KEEP:-}" = 1 ] || rm -f "$record" "$record"-wal "$record"-shm "$record".lock "$work"/bench.pdf; }
trap cleanup EXIT

# Wall and CPU seconds of a command, its output thrown away.
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r wall user system <"$work/time"
  awk -v l="$label" -v w="$wall" -v c="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
    'BEGIN { printf "%-44s %8.2f s wall %8.2f s CPU\n", l, w, c }'
}

export TZ=UTC
start=1704067200  # 2024-01-01T00:00:00Z
minutes=$((days * 1440))
echo "record benchmark: $devices devices of 2 sensors, $days days, 6 readings a minute; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
timed "writing $days days (fast clock)" "$build/bench/velmora-record-fill" --record "$record" --devices "$devices" \
  --minutes "$minutes" --start "$start" --events --keep 0
bytes=$(stat -c %s "$record")
awk -v b="$bytes" -v n="$devices" -v d="$days" 'BEGIN {
  printf "%-44s %8.1f MiB\n", "record after " d " days", b / 1048576
  printf "%-44s %8.1f kB\n", "per device and day", b / n / d / 1000 }'
end_day=$(date -u -d "@$((start + minutes * 60 - 86400))" +%F)
from_day=$(date -u -d "@$((start + minutes * 60 - 30 * 86400))" +%F)
timed "report --json, $devices devices, 30 days" "$build/cli/velmora-cli" report --record "$record" \
  --from "$from_day" --to "$end_day" --json
timed "report --csv, $devices devices, 30 days" "$build/cli/velmora-cli" report --record "$record" \
  --from "$from_day" --to "$end_day" --csv
timed "report --pdf, $devices devices, 30 days" "$build/cli/velmora-cli" report --record "$record" \
  --from "$from_day" --to "$end_day" --pdf "$work/bench.pdf"
awk -v p="$(pdfinfo "$work/bench.pdf" | awk '/^Pages:/ { print $2 }')" -v b="$(stat -c %s "$work/bench.pdf")" \
  'BEGIN { printf "%-44s %8d pages, %.1f MiB\n", "  the PDF", p, b / 1048576 }'
timed "verify, $devices devices, $days days" "$build/cli/velmora-cli" verify --record "$record"
