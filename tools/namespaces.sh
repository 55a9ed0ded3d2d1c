# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the test bed and the tests that make network namespaces of their own.

# Ends every process left in each named namespace, then removes the namespace.
remove_namespaces() {
  local ns
  for ns in "$@"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
}
