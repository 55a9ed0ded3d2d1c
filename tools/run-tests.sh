#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test: the suite (long end-to-end tests
# included), the suite again under AddressSanitizer and UndefinedBehaviorSanitizer without the
# long tests, the network tests under ThreadSanitizer, and each fuzz target for a bounded time.
# Network tests run in the namespace test bed (tools/testbed.sh); nothing leaves the machine.
# Prints how long each stage took, and at the end what it leaves on the machine.
#   VELMORA_QUICK=1        the plain build and its suite only
#   VELMORA_FUZZ_SECONDS   how long each fuzz target runs (30)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# What the tests need beyond the build: sanitizer and fuzzing runtimes, the packet dissector,
# the package checks, the exporter's peers (Prometheus, Alertmanager, mosquitto), the booted
# system test (systemd-container, mmdebstrap: installing them may upgrade systemd itself), a
# browser for the fleet pages (chromium, chromium-driver, python3-selenium).
test_packages=(clang-14 libclang-rt-14-dev tshark desktop-file-utils
  lintian appstream man-db groff-base bash-completion prometheus prometheus-alertmanager systemd
  mosquitto mosquitto-clients systemd-container mmdebstrap curl openssl apache2-utils jq gdb sqlite3 poppler-utils
  chromium chromium-driver python3-selenium)
echo "=== set-up: build and test packages are installed with apt-get where missing; the test packages are: ${test_packages[*]}"
echo "=== set-up: it leaves build/, build-asan/, build-tsan/, build-fuzz/ here and the system test's booted root in /var/cache/velmora-machine"

stage_names=()
stage_seconds=()
stage() {  # name, command...: runs one stage and notes its duration
  local name=$1 start=$SECONDS
  shift
  echo "=== $name ==="
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - start)))
  echo "=== $name: $((SECONDS - start)) s ==="
}
summary() {
  local i
  echo "=== stage durations ==="
  for i in "${!stage_names[@]}"; do printf '  %-34s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"; done
  printf '  %-34s %5d s\n' "total" "$SECONDS"
  echo "=== left on this machine ==="
  local folder
  for folder in "$here"/build "$here"/build-asan "$here"/build-tsan "$here"/build-fuzz /var/cache/velmora-machine; do
    [ -d "$folder" ] && printf '  %-40s %s\n' "$folder" "$(du -sh "$folder" 2>/dev/null | cut -f1)"
  done
  echo "  (remove them with rm -rf; the booted root is made again in about 2 minutes when missing)"
}
trap summary EXIT

suite() {  # build folder, cmake options, ctest options[, targets to build: all when empty]
  local build=$1 options=$2 selection=$3 targets=${4:-}
  # shellcheck disable=SC2086
  VELMORA_BUILD="$here/$build" VELMORA_TARGETS="$targets" "$here/tools/build.sh" $options
  # shellcheck disable=SC2086
  (cd "$here/$build" && ctest --output-on-failure $selection)
}

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# die_after_fork=0: the flood test starts its flooders from a process that already has threads.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$here/tools/tsan.supp"

stage "install packages" "$here/tools/install-deps.sh" "${test_packages[@]}"
# The plain build is the one whose warnings fail CI; the sanitizers add warnings of their own.
# Most tests wait on timers and devices rather than the CPU, each in namespaces of its own: two
# run at a time.
stage "plain build and every test" suite build "-DVELMORA_WERROR=ON" "-j2"
[ "${VELMORA_QUICK:-}" = 1 ] && exit 0
sanitized="-DVELMORA_BENCH=OFF"
# The sanitizers: every unit test and the network tests labelled for them (tests/CMakeLists.txt),
# each build making only what its tests run.
stage "ASan+UBSan, unit and hostile-input tests" suite build-asan "-DVELMORA_SANITIZE=address,undefined $sanitized" \
  "-j2 -L unit|sanitize -LE long" velmora-sanitize-tests
stage "TSan, the exporter's and the link's threads" suite build-tsan "-DVELMORA_SANITIZE=thread $sanitized" \
  "-j2 -L threads" velmora-thread-tests
stage "fuzzing, ${VELMORA_FUZZ_SECONDS:-20} s a target" "$here/tools/fuzz.sh" "${VELMORA_FUZZ_SECONDS:-20}"
echo "=== all test runs passed ==="
