# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the shell tests: `check WHAT COMMAND...` runs the command, prints PASS or FAIL! with
# its output, and counts the failures in $failures.
# The sourcing script sets $stage, a scratch folder of its own.
failures=0
check() {  # what, command...
  if "${@:2}" >"$stage/out" 2>&1; then
    echo "PASS   : $1"
  else
    echo "FAIL!  : $1"
    sed 's/^/   /' "$stage/out"
    failures=$((failures + 1))
  fi
}
