#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the exporter's files into a staging prefix and checks the service unit there:
# systemd-analyze verify accepts it, it is hardened as promised, and it reads its options file.
# Usage: exporter_unit_test.sh BUILD-FOLDER
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"

cmake --install "$build" --component exporter --prefix "$stage/usr" >/dev/null
unit=$stage/usr/lib/systemd/system/velmora-exporter.service
check "unit installed under lib/systemd/system" test -s "$unit"
check "options file installed" test -s "$stage/usr/etc/default/velmora-exporter"
# The manual page is not in man's path from the staging folder, hence --man=no.
check "systemd-analyze verify" systemd-analyze verify --man=no "$unit"
check "starts the installed program with the options" \
  grep -qx "ExecStart=$stage/usr/bin/velmora-exporter \$VELMORA_EXPORTER_OPTS" "$unit"
check "reads the options file, which may be missing" \
  grep -qx "EnvironmentFile=-$stage/usr/etc/default/velmora-exporter" "$unit"
for setting in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes 'CapabilityBoundingSet=' \
  'RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK' SystemCallFilter=@system-service ProtectHome=yes \
  PrivateDevices=yes ProtectKernelTunables=yes ProtectKernelModules=yes ProtectKernelLogs=yes \
  LockPersonality=yes MemoryDenyWriteExecute=yes RestrictNamespaces=yes RuntimeDirectory=velmora-exporter \
  StateDirectory=velmora-exporter StateDirectoryMode=0700 \
  'ReadOnlyPaths=/run /tmp /var/tmp /dev/shm'; do
  check "hardened: $setting" grep -qx "$setting" "$unit"
done
check "a bad option (status 2) fails the unit instead of restarting it" grep -qx RestartPreventExitStatus=2 "$unit"
check "systemctl reload sends SIGHUP, which reads the files again" grep -qx 'ExecReload=/bin/sh -c "kill -HUP ${MAINPID}"' "$unit"
check "the options file sets VELMORA_EXPORTER_OPTS" grep -q '^VELMORA_EXPORTER_OPTS=' "$stage/usr/etc/default/velmora-exporter"
check "the options file shows the record under the state directory" \
  grep -q '^#.*--record /var/lib/velmora-exporter/record.sqlite' "$stage/usr/etc/default/velmora-exporter"

# The exposure score as systemd computes it from the file alone (no running systemd needed).
systemd-analyze security --offline=true --no-pager "$unit" >"$stage/security" 2>&1 || true
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$stage/security")
echo "systemd-analyze security --offline=true: ${score:-no score}"
check "exposure level below 2.0 (got ${score:-none})" awk -v s="${score:-99}" 'BEGIN { exit !(s < 2.0) }'

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all unit checks passed"
