#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet pages as velmora-exporter serves them, in headless chromium (tests/web_page_test.py),
# against the test bed's simulated fleet: over TLS with basic auth, an inventory naming every
# device, a device whose inventory location and server name hold a script and whose firmware is a
# tag, limits on every sensor, one device silenced and one driven out of range while a page
# watches. Then the same pages refused without the password. Runs in the test bed's "pc"
# namespace: tools/testbed.sh --fleet 1000 -- THIS.
# Usage: web_exporter_test.sh EXPORTER SOURCE-FOLDER [SCREENSHOT-FOLDER]
# (or VELMORA_WEB_SHOTS): the folder gets the pages' screenshots, light and dark.
set -euo pipefail
exporter=$1
top=$2
shots=${3:-${VELMORA_WEB_SHOTS:-}}
python=/usr/bin/python3
devices=${VELMORA_FLEET_SIZE:?run inside tools/testbed.sh --fleet N}
control=${VELMORA_SIM_CONTROL:?the test bed gives the simulator a control file}
port=19450
every=2
hostile='<img src=x onerror=alert(1)>'
marked=027700000006   # its location, firmware and server name hold markup
down=02770000001F     # silenced while a page shows it
hot=027700000010      # driven out of its limits while a page shows it
work=$(mktemp -d /tmp/velmora-web.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$work/exporter.log" >&2 || true
  exit 1
}

ip link set lo up

# The simulator's control: lines in force, each change the whole list (see velmora-device --help).
base_lines="$marked firmware <i>
$marked server-name $hostile"
set_control() {  # lines: puts them in force and waits until the simulator has taken them
  printf '%s\n' "$1" >"$control.new"
  mv "$control.new" "$control"
  for _ in $(seq 100); do
    [ "$(tail -n +2 "$control.ack" 2>/dev/null)" = "$1" ] && head -n 1 "$control.ack" | grep -q '^applied' && return 0
    sleep 0.05
  done
  fail "the simulator did not take its control: $(head -n 1 "$control.ack" 2>/dev/null)"
}
set_control "$base_lines"
cat >"$work/silence" <<EOF
#!/bin/sh
printf '%s\n%s\n' '$marked firmware <i>' '$marked server-name $hostile' >"$control.new"
printf '%s\n' '$down silent' >>"$control.new"
mv "$control.new" "$control"
EOF
chmod +x "$work/silence"
cat >"$work/heat" <<EOF
#!/bin/sh
printf '%s\n%s\n' '$marked firmware <i>' '$marked server-name $hostile' >"$control.new"
printf '%s\n%s\n' '$down silent' '$hot celsius 0 61.5' >>"$control.new"
mv "$control.new" "$control"
EOF
chmod +x "$work/heat"

# Every device named, a few in the same rooms; one location that is a script.
{
  echo "mac,name,location"
  for i in $(seq 1 "$devices"); do
    mac=$(printf '0277%08X' "$i")
    location="Wing $(( i % 7 ))"
    [ "$mac" = "$marked" ] && location="\"$hostile\""
    printf '%s,Cold room %04d,%s\n' "$mac" "$i" "$location"
  done
} >"$work/inventory.csv"
# Every sensor of every device judged: in range, until one is driven out.
{
  echo "device,sensor,low,high,delay,deadband"
  for i in $(seq 1 "$devices"); do printf '0277%08X,*,-10,50,0,\n' "$i"; done
} >"$work/limits.csv"

# TLS with a certificate of the test's own, and one user.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=velmora-web \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/tls.key" -out "$work/tls.crt" 2>/dev/null
printf 'page secret\n' >"$work/password"
hash=$(htpasswd -nbBC 10 viewer 'page secret' | cut -d: -f2-)
cat >"$work/web.yml" <<EOF
tls_server_config:
  cert_file: $work/tls.crt
  key_file: $work/tls.key
basic_auth_users:
  viewer: '$hash'
EOF

"$exporter" --web.listen-address "127.0.0.1:$port" --web.config.file "$work/web.yml" --inventory "$work/inventory.csv" \
  --limits "$work/limits.csv" --local "$VELMORA_PC_IP" --every "$every" --rediscover 30 2>"$work/exporter.log" &
pid=$!
base=https://127.0.0.1:$port
status() {  # path, curl options...: the HTTP status
  curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert "$work/tls.crt" "${@:2}" "$base$1" || true
}
for _ in $(seq 300); do
  [ "$(status /-/ready --user 'viewer:page secret')" = 200 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the exporter ended"
  sleep 0.1
done
[ "$(status /-/ready --user 'viewer:page secret')" = 200 ] || fail "the exporter is not ready"

echo "--- without the password, nothing of the pages"
for path in / /device/027700000001 /js/fleet-page.js /api/v1/devices /api/v1/devices/027700000001 /api/v1/events \
  /api/v1/history?macs=027700000001; do
  for who in "" "--user viewer:wrong"; do
    # shellcheck disable=SC2086  # the user option is two words
    got=$(status "$path" $who)
    [ "$got" = 401 ] || fail "$path ${who:-without credentials} answered $got, not 401"
  done
  got=$(status "$path" --user 'viewer:page secret' --max-time 3)
  # An event stream never ends: curl gives up on it after its time, having had the 200.
  [ "$got" = 200 ] || fail "$path with the password answered $got"
done
echo "every page and API path: 401 without the password or with a wrong one, 200 with it"

echo "--- the pages in chromium"
shot_args=()
[ -n "$shots" ] && shot_args=(--screenshots "$shots")
checks=page_logic,reachable,filter,sparklines,markup,keyboard,device_page,down,excursion,theme,first_screen,read_only,console
[ -n "$shots" ] && checks=$checks,screenshots
"$python" "$top/tests/web_page_test.py" --base-url "$base" --user viewer --password-file "$work/password" --insecure \
  --devices "$devices" --down-mac "$down" --down-command "$work/silence" --excursion-mac "$hot" \
  --excursion-command "$work/heat" --only "$checks" "${shot_args[@]}" ||
  fail "the browser's checks"
kill -0 "$pid" 2>/dev/null || fail "the exporter ended during the checks"
