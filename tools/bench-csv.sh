#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The CSV readers against hostile files at their size caps: for each file, the peak resident
# memory, the time and the bytes on stderr of the program that reads it (velmora-cli apply-plan
# for plans, the exporter and find --all for inventories, alarms for limits), and its exit status. Each program runs
# in a network namespace of its own (tools/isolated.sh): it is refused, or finds nothing, before
# any datagram could leave. Prints the table.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD:-$here/build}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target velmora-cli velmora-exporter >/dev/null
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT

repeat() {  # count, text: the text that many times
  python3 -c 'import sys; sys.stdout.write(sys.argv[2] * int(sys.argv[1]))' "$1" "$2"
}
MiB=$((1024 * 1024))
{ repeat $((16 * MiB - 1)) ,; echo; } >"$files/plan-commas.csv"
{ echo mac,interval; repeat 65536 'zz,1\n' | sed 's/\\n/\n/g'; } >"$files/plan-bad-rows.csv"
{ echo mac,interval; for i in $(seq 0 65535); do printf '02%010x,5\n' "$i"; done; } >"$files/plan-good.csv"
{ printf mac,name; repeat $((48 * MiB)) ,; echo; } >"$files/inventory-commas.csv"
{ echo mac,name,location; repeat 100000 ',,\n' | sed 's/\\n/\n/g'; } >"$files/inventory-empty-rows.csv"
{ echo mac,name,location; for i in $(seq 1 100000); do printf '02%010x,device-%d,hall %d\n' "$i" "$i" $((i % 50)); done; } \
  >"$files/inventory-good.csv"
{ repeat $((16 * MiB - 1)) ,; echo; } >"$files/limits-commas.csv"
{ echo device,sensor,low,high,delay,deadband; repeat 262143 '027700000001,0,x,8,0,\n' | sed 's/\\n/\n/g'; } \
  >"$files/limits-bad-rows.csv"
{ echo device,sensor,low,high,delay,deadband; for i in $(seq 1 262143); do printf '02%010x,*,2,8,15m,0.5\n' "$i"; done; } \
  >"$files/limits-good.csv"

printf '| %-44s | %9s | %12s | %7s | %12s | %4s |\n' file size "peak memory" time stderr exit
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" ----------- -------------- --------- -------------- ------
measure() {  # what, file, command...
  local what=$1 file=$2 status=0
  shift 2
  /usr/bin/time -f '%M %e' -o "$files/time" "$here/tools/isolated.sh" "$@" >/dev/null 2>"$files/err" || status=$?
  read -r kib seconds < <(tail -n 1 "$files/time")  # after "Command exited with ..." when it failed
  printf '| %-44s | %5.1f MiB | %8.1f MiB | %5.2f s | %8d B | %4d |\n' "$what" \
    "$(echo "$(stat -c %s "$file") / $MiB" | bc -l)" "$(echo "$kib / 1024" | bc -l)" "$seconds" \
    "$(stat -c %s "$files/err")" "$status"
}
cli=$build/cli/velmora-cli
exporter=$build/exporter/velmora-exporter
measure "plan: a header of commas" "$files/plan-commas.csv" "$cli" apply-plan "$files/plan-commas.csv" --dry-run
measure "plan: a bad cell in each of 65,536 rows" "$files/plan-bad-rows.csv" \
  "$cli" apply-plan "$files/plan-bad-rows.csv" --dry-run
measure "plan: 65,536 good rows (then no network)" "$files/plan-good.csv" \
  "$cli" apply-plan "$files/plan-good.csv" --dry-run --timeout 100
measure "inventory, exporter: a header of commas" "$files/inventory-commas.csv" \
  "$exporter" --inventory "$files/inventory-commas.csv"
measure "inventory, find --all: 100,000 empty rows" "$files/inventory-empty-rows.csv" \
  "$cli" find --all --inventory "$files/inventory-empty-rows.csv" --timeout 100
measure "inventory, find --all: 100,000 good rows" "$files/inventory-good.csv" \
  "$cli" find --all --inventory "$files/inventory-good.csv" --timeout 100
measure "limits, alarms: a header of commas" "$files/limits-commas.csv" \
  "$cli" alarms --limits "$files/limits-commas.csv" --timeout 100
measure "limits, alarms: a bad cell in 262,143 rows" "$files/limits-bad-rows.csv" \
  "$cli" alarms --limits "$files/limits-bad-rows.csv" --timeout 100
measure "limits, alarms: 262,143 good rows" "$files/limits-good.csv" \
  "$cli" alarms --limits "$files/limits-good.csv" --timeout 100
