#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs, from Debian 12's packages, whatever of Velmora's build, run and test needs is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  # dpkg-shlibdeps, which CPack asks for the libraries the package depends on, and file, which
  # CPack uses to pick the programs out
  dpkg-dev file
  # qt6-charts-dev needs the OpenGL module's CMake files, which qt6-base-dev only recommends.
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  # The exporter: HTTP, TLS, its web configuration file, gzip, bcrypt password checks, and MQTT.
  libmicrohttpd-dev libgnutls28-dev libyaml-dev zlib1g-dev libcrypt-dev libmosquitto-dev
  # The record: SQLite for its store, libcrypto for its seals (SHA-256, HMAC-SHA-256).
  libsqlite3-dev libssl-dev
  fonts-liberation2 fonts-dejavu-core
  iproute2 util-linux procps
  # The router of the test bed drops directed broadcasts to one segment; the doctor reads rule sets.
  nftables iptables
  xvfb xdotool x11-utils imagemagick openbox
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
