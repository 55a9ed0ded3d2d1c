#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the test bed: starts velmora-exporter on 127.0.0.1:19333 with the options given, waits
# until it has read the devices, prints one of its pages with curl, and stops it.
# Usage: tools/testbed.sh --fleet 20 -- tools/try-exporter.sh [--path PATH] [EXPORTER OPTION]...
#   --path PATH  the page to print (default /metrics; /api/v1/devices is the fleet as JSON)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/try-common.sh
source "$here/tools/try-common.sh"
path=/metrics
if [ "${1:-}" = --path ]; then
  path=$2
  shift 2
fi
try_exporter "$@"
curl -sf "http://127.0.0.1:19333$path"
