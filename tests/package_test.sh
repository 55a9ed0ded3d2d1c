#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a staging folder, builds the Debian package, unpacks it into another,
# and checks both: programs, versions, desktop entry, metainfo, icons, man pages, completion,
# dependencies that Debian can satisfy, and lintian's verdict on the package.
# As root with CI=true or VELMORA_PACKAGE_INSTALL=1 it also installs the package with apt, checks
# the installed system and removes the package again; otherwise apt only simulates the install.
# Usage: package_test.sh BUILD-FOLDER PROJECT-VERSION
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")/.." && pwd)
stage=$(mktemp -d)
installed_by_us=
cleanup() {
  [ -z "$installed_by_us" ] || apt-get remove -y -qq velmora >/dev/null 2>&1 || true
  rm -rf "$stage"
}
trap cleanup EXIT
# shellcheck source=support/checks.sh
source "$(dirname "$0")/support/checks.sh"
man_is_quiet() {  # man arguments...: man renders the page and warns of nothing
  local warnings
  warnings=$(man --warnings "$@" 2>&1 >/dev/null) || { printf '%s\n' "$warnings"; return 1; }
  [ -z "$warnings" ] || { printf '%s\n' "$warnings"; return 1; }
}
prints() {  # expected, command...: passes when the command's output is exactly the expected line
  local out
  out=$("${@:2}" 2>&1) || { printf '%s\n' "$out"; return 1; }
  [ "$out" = "$1" ] || { printf 'expected "%s", got "%s"\n' "$1" "$out"; return 1; }
}
png_size() {  # file: width and height from the PNG header
  local b
  read -ra b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) + (b[1] << 16) + (b[2] << 8) + b[3])) $(((b[4] << 24) + (b[5] << 16) + (b[6] << 8) + b[7]))"
}
starts() {  # program: the window is still up after two seconds, with no network to reach
  local status=0
  timeout 2 "$here/tools/isolated.sh" env QT_QPA_PLATFORM=offscreen "$1" || status=$?
  [ "$status" -eq 124 ] || { echo "ended with status $status before it was stopped"; return 1; }
}
completes_set_subjects() {  # completion file: what bash offers after "velmora-cli set "
  bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" &&
    COMP_WORDS=(velmora-cli set "") COMP_CWORD=2 COMP_LINE="velmora-cli set " COMP_POINT=16 &&
    _velmora_cli velmora-cli && echo "${COMPREPLY[*]}"' _ "$1"
}
has_sections() {  # man page: the sections every page has, and the version in its footer
  local text section
  text=$(man -l "$1" 2>/dev/null)
  for section in OPTIONS "EXIT STATUS" FILES; do
    grep -q "^$section" <<<"$text" || { echo "no $section section"; return 1; }
  done
  tail -n 1 <<<"$text" | grep -q "Velmora $version " || { echo "no version in: $(tail -n 1 <<<"$text")"; return 1; }
}
lintian_accepts() {  # package: errors and warnings fail; so does an override that no longer matches
  local out
  out=$(lintian --display-info --fail-on error,warning "$1") || { printf '%s\n' "$out"; return 1; }
  ! grep -E '(unused|mismatched)-override' <<<"$out"
}
first_line() { zcat "$1" | head -n 1; }  # of a compressed file
apt_installs() {  # folder that holds the package: installed as the README says, by its path
  (cd "$1" && apt-get install -y --no-install-recommends ./velmora_*.deb)
}

installed_tree() {  # what, root ("" for this machine), folder of the configuration files under it
  local root=$2 etc=$3
  for program in velmora velmora-cli velmora-device velmora-exporter; do
    check "$1: $program installed" test -x "$root/usr/bin/$program"
  done
  check "$1: velmora-cli --version prints $version" prints "velmora-cli $version" "$root/usr/bin/velmora-cli" --version
  check "$1: velmora-device --version prints $version" \
    prints "velmora-device $version" "$root/usr/bin/velmora-device" --version
  check "$1: velmora-exporter --version prints $version" \
    prints "velmora-exporter $version" "$root/usr/bin/velmora-exporter" --version
  check "$1: exporter service installed" test -s "$root/usr/lib/systemd/system/velmora-exporter.service"
  check "$1: exporter options file" grep -q '^VELMORA_EXPORTER_OPTS=' "$root$etc/default/velmora-exporter"
  check "$1: Prometheus examples" test -s "$root/usr/share/doc/velmora/examples/velmora-alerts.yml"
  check "$1: velmora-cli runs" "$root/usr/bin/velmora-cli" --help
  check "$1: the window starts" starts "$root/usr/bin/velmora"
  check "$1: every library found" bash -c "! ldd '$root/usr/bin/velmora' | grep -q 'not found'"

  local desktop=$root/usr/share/applications/velmora.desktop
  check "$1: desktop entry validates" desktop-file-validate "$desktop"
  check "$1: desktop entry starts velmora" grep -qx 'Exec=velmora' "$desktop"
  local metainfo=$root/usr/share/metainfo/example.velmora.velmora.metainfo.xml
  check "$1: metainfo validates" appstreamcli validate --no-net "$metainfo"
  check "$1: metainfo's launchable is the desktop entry" grep -q '>velmora.desktop</launchable>' "$metainfo"
  check "$1: metainfo lists release $version" grep -q "<release version=\"$version\"" "$metainfo"

  local icons=$root/usr/share/icons/hicolor
  for size in 16 32 48 64 128 256; do
    check "$1: ${size}x$size icon in the hicolor theme" prints "$size $size" png_size "$icons/${size}x$size/apps/velmora.png"
  done
  check "$1: scalable icon in the hicolor theme" grep -q '<svg' "$icons/scalable/apps/velmora.svg"

  for page in velmora velmora-cli velmora-device velmora-exporter; do
    local file=$root/usr/share/man/man1/$page.1.gz
    check "$1: man page $page(1) renders without warnings" man_is_quiet -l "$file"
    check "$1: man page $page(1) has its sections and version" has_sections "$file"
  done
  check "$1: bash completes the set subjects" \
    prints "network host-port server mac interval" completes_set_subjects \
    "$root/usr/share/bash-completion/completions/velmora-cli"

  check "$1: copyright file" grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/velmora/copyright"
  check "$1: dissector installed" test -s "$root/usr/share/velmora/wireshark/velmora.lua"
}

cmake --install "$build" --prefix "$stage/install/usr" >/dev/null
installed_tree "cmake --install" "$stage/install" /usr/etc

(cd "$build" && cpack --config CPackConfig.cmake -B "$stage/package" >/dev/null)
deb=$(find "$stage/package" -maxdepth 1 -name 'velmora_*.deb' | head -n 1)
check "Debian package built" test -s "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for runtime in libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 libmicrohttpd12 libmosquitto1 libgnutls30 libyaml-0-2 zlib1g libcrypt1 \
  libsqlite3-0 libssl3; do
  check "package depends on $runtime" grep -q "$runtime" <<<"$depends"
done
depends_once() {  # Depends: each package named once
  local twice
  twice=$(tr ',|' '\n\n' <<<"$1" | awk 'NF { print $1 }' | sort | uniq -d)
  [ -z "$twice" ] || { echo "named more than once: $twice"; return 1; }
}
check "package names each dependency once" depends_once "$depends"
check "package needs Qt 6.4 or later" grep -qE 'libqt6core6 \(>= 6\.([4-9]|[1-9][0-9])' <<<"$depends"
package_version=$(dpkg-deb -f "$deb" Version)
check "package version $package_version is the project's $version" test "${package_version%-*}" = "$version"
dpkg-deb -x "$deb" "$stage/unpacked"
installed_tree "package" "$stage/unpacked" /etc
check "package: the service starts /usr/bin/velmora-exporter" grep -qx \
  'ExecStart=/usr/bin/velmora-exporter $VELMORA_EXPORTER_OPTS' "$stage/unpacked/usr/lib/systemd/system/velmora-exporter.service"
check "package: the options file is a conffile" \
  bash -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/default/velmora-exporter"
check "package: changelog's latest entry is $package_version" \
  prints "velmora ($package_version) unstable; urgency=medium" \
  first_line "$stage/unpacked/usr/share/doc/velmora/changelog.Debian.gz"
check "lintian accepts the package" lintian_accepts "$deb"

package_install=
[ "$(id -u)" -eq 0 ] && { [ "${CI:-}" = true ] || [ "${VELMORA_PACKAGE_INSTALL:-}" = 1 ]; } && package_install=1
if [ -z "$package_install" ]; then
  # What apt would do on this machine with the package: every dependency resolvable.
  check "apt accepts the package" apt-get install --simulate --no-install-recommends "$deb"
elif dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'install ok installed'; then
  check "velmora is not installed before the test installs it" false
else
  export DEBIAN_FRONTEND=noninteractive
  chmod 755 "$stage" "$stage/package"  # apt reads the package as its own user
  installed_by_us=1
  check "apt-get installs the package" apt_installs "$stage/package"
  installed_tree "installed" "" /etc
  check "installed: velmora-cli on the PATH prints $version" prints "velmora-cli $version" velmora-cli --version
  check "installed: man velmora-cli renders" \
    bash -c "$(declare -f man_is_quiet); man_is_quiet velmora-cli && man velmora-cli | grep -q 'EXIT STATUS'"
  check "installed: bash loads the completion on demand" \
    bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader velmora-cli;
             complete -p velmora-cli'
  check "apt-get removes the package" apt-get remove -y velmora
  installed_by_us=
  check "nothing of the package left in /usr/bin" bash -c '! ls /usr/bin/velmora*'
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all package checks passed"
