#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The exporter's service as an operator runs it: a minimal Debian 12 machine boots with systemd
# as PID 1 (systemd-nspawn) inside the test bed's "pc" namespace, with the simulated fleet on the
# other side of its network; the built package is installed there with apt, the options go into
# /etc/default/velmora-exporter, and `systemctl enable --now` starts it. Checked from outside:
# the unit is active, /metrics answers with every device found by broadcast, the service cannot
# write outside its runtime directory, `systemctl stop` ends it within a second; with --record,
# the record goes under its state directory, where alone it may write, sealed under a key that
# systemd hands it, and velmora-cli verifies and reports it; a bad option
# fails the unit without a restart loop, and, with a web configuration, /metrics answers over
# TLS to the right credentials only, and `systemctl reload` changes them without a restart.
#
# Usage: system_test.sh BUILD-FOLDER SIMULATOR FLEET-SIZE
# Needs root, systemd-nspawn and mmdebstrap; the machine's root is made once and cached
# (tools/machine-root.sh). Exit status 77 (skipped) without root.
# shellcheck disable=SC2317  # the functions below are called through check, which shellcheck cannot see
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || { echo "usage: system_test.sh BUILD-FOLDER SIMULATOR FLEET-SIZE" >&2; exit 2; }
  build=$1 sim=$2 fleet=$3
  [ "$(id -u)" -eq 0 ] || { echo "system test: needs root (it boots a machine); skipped"; exit 77; }
  started=$(date +%s)
  work=$(mktemp -d /tmp/velmora-system.XXXXXX)
  trap 'rm -rf --one-file-system "$work"' EXIT
  (cd "$build" && cpack --config CPackConfig.cmake -B "$work/package" >/dev/null)
  deb=$(find "$work/package" -maxdepth 1 -name 'velmora_*.deb' | head -n 1)
  [ -s "$deb" ] || { echo "system test: cpack made no package" >&2; exit 1; }
  # The machine has no way to the mirror, so its root holds the package's dependencies already.
  mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep .)
  root=$("$here/tools/machine-root.sh" "${depends[@]}")
  echo "package and machine root ready after $(($(date +%s) - started)) s"
  # A private mount namespace: the machine's overlay and nspawn's own mounts vanish with it.
  status=0
  # The test bed's command runs under `ip netns exec`, which mounts a /sys of its own without the
  # control groups that nspawn needs; it comes back into this mount namespace by the test bed's
  # process id, kept in VELMORA_SYSTEM_MOUNTS, and stays in the "pc" network namespace.
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private bash -c 'export VELMORA_SYSTEM_MOUNTS=$$; exec "$@"' _ \
    "$here/tools/testbed.sh" --sim "$sim" --fleet "$fleet" --timeout 600 -- "$0" --inside "$work" "$root" "$deb" ||
    status=$?
  echo "system test took $(($(date +%s) - started)) s"
  exit "$status"
fi

# --- inside the test bed's "pc" namespace -------------------------------------------------------
if [ -z "${VELMORA_SYSTEM_BACK:-}" ]; then
  # --root: in a chroot (as in CI) the namespace's own root is the machine's, not the chroot.
  exec env VELMORA_SYSTEM_BACK=1 nsenter --target "$VELMORA_SYSTEM_MOUNTS" --mount --root --wd -- "$0" "$@"
fi
work=$2 lower=$3 deb=$4
stage=$work/stage
mkdir -p "$stage"
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"

machine=$work/machine
mkdir -p "$work/upper" "$work/overlay-work" "$machine"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay-work" "$machine"
cp "$deb" "$machine/root/velmora.deb"
# nspawn keeps its own state under /run/systemd/nspawn: here, not on the machine's /run.
mkdir -p /run/systemd/nspawn
mount -t tmpfs tmpfs /run/systemd/nspawn

# With no systemd on this side, nspawn puts the machine in a control group below its own: give
# it one of ours, in each hierarchy that systemd uses, and remove it afterwards.
cgroups=()
if [ -d /sys/fs/cgroup/unified ]; then
  cgroups=(/sys/fs/cgroup/unified/velmora-system-$$ /sys/fs/cgroup/systemd/velmora-system-$$)
elif [ -f /sys/fs/cgroup/cgroup.procs ]; then
  cgroups=(/sys/fs/cgroup/velmora-system-$$)
fi
nspawn_pid=
leader=
cleanup() {
  set +e
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill "$nspawn_pid"  # nspawn asks the machine to halt
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn_pid" 2>/dev/null
    [ -n "$leader" ] && kill -9 "$leader" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  for dir in "${cgroups[@]}"; do
    [ -d "$dir" ] && find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  umount "$machine" 2>/dev/null || umount -l "$machine"
}
trap cleanup EXIT
for dir in "${cgroups[@]}"; do mkdir -p "$dir"; done

(
  for dir in "${cgroups[@]}"; do echo "$BASHPID" >"$dir/cgroup.procs"; done
  exec systemd-nspawn --quiet --boot --directory="$machine" --machine="velmora-system-$$" --register=no --keep-unit \
    --network-namespace-path="/run/netns/$VELMORA_NS_PC" --console=pipe </dev/null >"$work/console.log" 2>&1
) &
nspawn_pid=$!

for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/console.log"; echo "the machine did not start" >&2; exit 1; }
in_machine() { nsenter --target "$leader" --mount --uts --ipc --pid --root --wd -- "$@"; }
finish() {  # the verdict, with the machine's journal after a failure
  [ "$failures" -eq 0 ] && { echo "all system checks passed"; exit 0; }
  echo "--- the machine's journal, the last lines and the service's"
  in_machine journalctl -b --no-pager -n 25 || true
  in_machine journalctl -b --no-pager -n 40 -u velmora-exporter || true
  echo "$failures check(s) failed"
  exit 1
}
booted() {  # within a minute, with no unit failed
  local state
  for _ in $(seq 600); do
    state=$(in_machine systemctl is-system-running --wait 2>&1) && return 0
    case "$state" in degraded | maintenance | stopping) break ;; esac
    sleep 0.1  # its manager's socket is not there yet
  done
  echo "the machine is $state"
  in_machine systemctl --failed --no-pager
  return 1
}
check "the machine boots with systemd as PID 1" booted
[ "$failures" -eq 0 ] || { cat "$work/console.log"; exit 1; }

unit=velmora-exporter
defaults=$machine/etc/default/velmora-exporter
installs() { in_machine env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /root/velmora.deb; }
check "apt installs the package in the machine" installs
enabled_state() { [ "$(in_machine systemctl is-enabled "$unit")" = "$1" ]; }
check "the unit is installed, not enabled" enabled_state disabled

property() { in_machine systemctl show --property="$1" --value "$unit"; }
has_property() {  # name, expected value
  local value
  value=$(property "$1")
  [ "$value" = "$2" ] || { echo "$1 is '$value', not '$2'"; return 1; }
}
options() { printf 'VELMORA_EXPORTER_OPTS="%s"\n' "$*" >"$defaults"; }
metrics_url=http://$VELMORA_PC_IP:19333/metrics
finds_fleet() {  # curl options...: /metrics answers and counts every device of the fleet
  local page=
  for _ in $(seq 60); do
    page=$(curl -sS --max-time 2 "$@" 2>&1) || true
    grep -qx "velmora_devices $VELMORA_FLEET_SIZE" <<<"$page" && return 0
    sleep 0.25
  done
  echo "no 'velmora_devices $VELMORA_FLEET_SIZE' in:"
  head -n 20 <<<"$page"
  return 1
}

echo "--- the service, enabled and started with the options file"
options --listen "$VELMORA_PC_IP:19333" --local "$VELMORA_PC_IP" --every 1 --rediscover 5
check "systemctl enable --now" in_machine systemctl enable --now "$unit"
check "the unit is active" has_property ActiveState active
check "/metrics answers and counts every device of the fleet" finds_fleet "$metrics_url"
all_up() { [ "$(curl -sS "$metrics_url" | grep -c '^velmora_device_up{.*} 1$')" = "$VELMORA_FLEET_SIZE" ]; }
check "every device is up" all_up
broadcast() { grep -E "^EEBB08 $VELMORA_PC_IP:[0-9]+ (255\.255\.255\.255|192\.168\.77\.255)\b" "$VELMORA_SIM_LOG" >/dev/null; }
check "the devices were found by a broadcast from the machine" broadcast
[ "$failures" -eq 0 ] || finish  # the checks below need the service running

echo "--- the sandbox, tried in the running service's own namespaces"
pid=$(property MainPID)
service_uid=$(in_machine stat -c %u "/proc/$pid")
service_gid=$(in_machine stat -c %g "/proc/$pid")
runtime_dir=/run/velmora-exporter
check "it runs as a dynamic user, not root (uid $service_uid)" test "$service_uid" -ge 61184
as_service() {  # command...: as the service's user, in its user and mount namespaces, with no capabilities
  in_machine nsenter --target "$pid" --user --mount --setuid "$service_uid" --setgid "$service_gid" -- "$@"
}
as_root_in_service() { in_machine nsenter --target "$pid" --mount -- "$@"; }
writes() {  # how, folder: creates and removes a file there, printing the error when it cannot
  "$1" sh -c "echo probe >'$2/velmora-probe' && rm '$2/velmora-probe'"
}
refused() {  # how, folder, error: the write fails with this error
  local out
  if out=$(writes "$1" "$2" 2>&1); then
    echo "wrote in $2"
    return 1
  fi
  echo "$out"
  grep -q "$3" <<<"$out"
}
check "the service can write in its runtime directory $runtime_dir" writes as_service "$runtime_dir"
for dir in / /etc /usr /var /var/lib /var/log /var/cache /root /home /run /run/lock /tmp /var/tmp /dev /dev/shm; do
  check "the service cannot write in $dir" refused as_service "$dir" 'Read-only file system\|Permission denied'
done
# Even root cannot, inside the service's mounts: the file system itself is read-only there.
for dir in / /etc /usr /var/lib /var/log /run /tmp /var/tmp /dev/shm; do
  check "root in the service's mount namespace cannot write in $dir" refused as_root_in_service "$dir" 'Read-only file system'
done

echo "--- systemctl stop"
stop_ms() {
  local start end
  start=$(date +%s%N)
  in_machine systemctl stop "$unit"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
# With clients connected that send nothing, as many as one client address may hold: a stop must
# not wait for them.
idle=16
(
  # shellcheck disable=SC2034  # the descriptors are only held open
  for _ in $(seq "$idle"); do exec {fd}<>"/dev/tcp/$VELMORA_PC_IP/19333"; done
  sleep 60
) &
idle_pid=$!
connected() { [ "$(ss -Htn state established "( dport = :19333 )" | wc -l)" -ge "$idle" ]; }
for _ in $(seq 50); do connected && break; sleep 0.1; done
check "$idle idle clients are connected" connected
ms=$(stop_ms)
kill "$idle_pid" 2>/dev/null || true
check "systemctl stop, with $idle idle clients connected, ends it within a second (took $ms ms)" test "$ms" -lt 1000
check "the unit is inactive after stop" has_property ActiveState inactive

echo "--- the record under the state directory, sealed under a key that systemd hands over"
state=/var/lib/velmora-exporter
record=$state/record.sqlite
dropin=$machine/etc/systemd/system/$unit.service.d
mkdir -p "$machine/etc/velmora" "$dropin"
(umask 077 && head -c 32 /dev/urandom | base64 >"$machine/etc/velmora/record.key")
printf '[Service]\nLoadCredential=record.key:/etc/velmora/record.key\n' >"$dropin/record.conf"
in_machine systemctl daemon-reload
options --listen "$VELMORA_PC_IP:19333" --local "$VELMORA_PC_IP" --every 1 --record "$record" \
  --record-key "/run/credentials/$unit.service/record.key"
check "systemctl start with --record and --record-key" in_machine systemctl start "$unit"
check "/metrics answers and counts every device" finds_fleet "$metrics_url"
no_record_errors() { curl -sS "$metrics_url" | grep -x 'velmora_record_errors_total 0' >/dev/null; }
check "the record is written without an error" no_record_errors
pid=$(property MainPID)
service_uid=$(in_machine stat -c %u "/proc/$pid")
service_gid=$(in_machine stat -c %g "/proc/$pid")
check "the service can write in its state directory $state" writes as_service "$state"
for dir in /var/lib /var /etc/velmora; do
  check "the service still cannot write in $dir" refused as_service "$dir" 'Read-only file system\|Permission denied'
done
sleep 2
check "systemctl stop with the record" in_machine systemctl stop "$unit"
root_alone() { [ "$(in_machine stat -L -c %a "$state")" = 700 ]; }
check "the state directory is root's alone" root_alone
verifies() { in_machine velmora-cli verify --record "$record" --record-key /etc/velmora/record.key; }
check "velmora-cli verify with the key: the seals hold" verifies
names_fleet() {
  local devices
  devices=$(in_machine velmora-cli report --record "$record" --record-key /etc/velmora/record.key --from "$(date -u -d yesterday +%F)" \
    --to "$(date -u -d tomorrow +%F)" --json | grep -c '"mac"')
  [ "$devices" = "$VELMORA_FLEET_SIZE" ] || { echo "$devices devices in the report"; return 1; }
}
check "the report holds every device" names_fleet
rm -r "$dropin"
in_machine systemctl daemon-reload

echo "--- a bad option in /etc/default/velmora-exporter"
options --listen "$VELMORA_PC_IP:19333" --no-such-option
in_machine systemctl start "$unit" || true
# Past the restart delay, with a margin: a restart would have happened by then.
restart_us=$(property RestartUSec)
sleep "$(awk -v s="$restart_us" 'BEGIN { n = s + 0; if (s ~ /ms$/) n /= 1000; else if (s ~ /min/) n *= 60; print n + 2 }')"
check "the unit has failed" has_property ActiveState failed
check "it exited with status 2" has_property ExecMainStatus 2
check "it was not restarted (restart delay $restart_us)" has_property NRestarts 0
logged() { in_machine journalctl -u "$unit" --no-pager | grep -- "$1" >/dev/null; }
check "the journal names the bad option" logged --no-such-option
in_machine systemctl reset-failed "$unit"

echo "--- over TLS with basic auth"
# Each grep below reads all it is given: -q would stop at the first match and, under pipefail,
# fail the check with the writer's broken pipe.
takes_web_config() { in_machine velmora-exporter --help 2>&1 | grep -- --web.config.file >/dev/null; }
check "the exporter takes --web.config.file" takes_web_config
if takes_web_config; then
  etc=$machine/etc/velmora-exporter
  mkdir -p "$etc"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=velmora-machine \
    -addext "subjectAltName=IP:$VELMORA_PC_IP" -keyout "$etc/tls.key" -out "$etc/tls.crt" 2>/dev/null
  # The dynamic user is no member of any group that could own the key, so it must be readable.
  chmod 644 "$etc/tls.key"
  hash=$(htpasswd -nbBC 10 prometheus 'scrape secret' | cut -d: -f2-)
  cat >"$etc/web.yml" <<EOF
tls_server_config:
  cert_file: /etc/velmora-exporter/tls.crt
  key_file: /etc/velmora-exporter/tls.key
basic_auth_users:
  prometheus: '$hash'
EOF
  options --listen "$VELMORA_PC_IP:19333" --local "$VELMORA_PC_IP" --every 1 --web.config.file /etc/velmora-exporter/web.yml
  check "systemctl restart with a web config" in_machine systemctl restart "$unit"
  https_url=https://$VELMORA_PC_IP:19333/metrics
  check "/metrics answers over TLS to the right credentials" \
    finds_fleet --cacert "$etc/tls.crt" --user 'prometheus:scrape secret' "$https_url"
  answers() {  # status, curl options...: the HTTP status of /metrics over TLS
    local code
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert "$etc/tls.crt" "${@:2}" "$https_url") || true
    [ "$code" = "$1" ] || { echo "HTTP status $code, not $1"; return 1; }
  }
  check "wrong password: 401" answers 401 --user 'prometheus:wrong'
  check "unknown user: 401" answers 401 --user 'nobody:scrape secret'
  check "no credentials: 401" answers 401
  check "no plain HTTP on the TLS port" bash -c "! curl -sf --max-time 5 '$metrics_url' >/dev/null"
  check "the unit is still active" has_property ActiveState active

  echo "--- systemctl reload: a new password, taken by the running process"
  pid_before=$(property MainPID)
  new_hash=$(htpasswd -nbBC 10 prometheus 'new secret' | cut -d: -f2-)
  sed -i "s|^  prometheus: .*|  prometheus: '$new_hash'|" "$etc/web.yml"
  check "systemctl reload" in_machine systemctl reload "$unit"
  eventually() {  # command...: holds within 5 s
    for _ in $(seq 20); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
    "$@"
  }
  check "the new password is let in" eventually answers 200 --user 'prometheus:new secret'
  check "the old one is refused" answers 401 --user 'prometheus:scrape secret'
  check "no restart: the same process ($pid_before)" has_property MainPID "$pid_before"
  reload_taken() {
    curl -s --max-time 5 --cacert "$etc/tls.crt" --user 'prometheus:new secret' "$https_url" |
      grep -qx 'velmora_config_last_reload_successful 1'
  }
  check "the page says the reload took" reload_taken
  logged_reload() { in_machine journalctl -u "$unit" --no-pager | grep 'reloaded the configuration' >/dev/null; }
  check "the journal says so" logged_reload
  in_machine systemctl stop "$unit"
fi

finish
