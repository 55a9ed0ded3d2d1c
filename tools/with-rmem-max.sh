#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND with net.core.rmem_max (the cap on every socket's receive buffer) at BYTES, then
# puts the old value back, also on failure or interrupt. The setting is one for the whole
# machine: no network namespace has its own. Without the right to change it, COMMAND runs with
# the value as it is, and a warning says so.
# Usage: tools/with-rmem-max.sh BYTES -- COMMAND [ARGS...]
set -euo pipefail
wanted=$1
shift
[ "${1:-}" = -- ] && shift
before=$(sysctl -n net.core.rmem_max)
if [ "$before" != "$wanted" ]; then
  if sysctl -qw net.core.rmem_max="$wanted" 2>/dev/null; then
    trap 'sysctl -qw net.core.rmem_max="$before"' EXIT
    trap 'exit 130' INT TERM
  else
    echo "with-rmem-max: cannot set net.core.rmem_max (not root?); it stays $before" >&2
  fi
fi
echo "net.core.rmem_max $(sysctl -n net.core.rmem_max) during the run"
"$@"
