#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's exchange state (the shared slot, its queue and wake event) is the window's alone:
# only app/ and link/ include it, so that every other face builds frames from values.
# Usage: window_state_test.sh SOURCE-FOLDER
set -euo pipefail
top=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"

# The files outside app/, link/ and the tests that include one of the window's state headers.
outside() {
  cd "$top" &&
    grep -rlE '#include "protocol/(LinkExchange|CommandQueue|WakeEvent)\.h"' --include='*.h' --include='*.cpp' \
      common net protocol fleet cli exporter sim bench |
    grep -vE '^protocol/(LinkExchange\.h|CommandQueue\.(h|cpp)|WakeEvent\.cpp)$' || true
}
nothing_outside() {
  local found
  found=$(outside)
  [ -z "$found" ] || { echo "$found"; return 1; }
}
check "only app/ and link/ include the window's exchange state" nothing_outside

# The check itself sees a stray include.
tree=$stage/tree
mkdir -p "$tree/fleet"
for d in common net protocol cli exporter sim bench; do mkdir -p "$tree/$d"; done
printf '#include "protocol/LinkExchange.h"\n' >"$tree/fleet/Stray.cpp"
check "a stray include is found" bash -c "top='$tree'; $(declare -f outside); [ -n \"\$(outside)\" ]"

[ "$failures" -eq 0 ]
