#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the folder of a minimal Debian 12 root that boots with systemd as PID 1 and holds the
# given packages besides, made with mmdebstrap from the mirror this machine uses and kept for a
# week: making one takes minutes, booting one under systemd-nspawn takes a second. A root is
# only ever read (boot it through an overlay); a new set of packages makes a new root, and roots
# older than a week are removed then.
#
# Usage: tools/machine-root.sh PACKAGE...
# Environment:
#   VELMORA_MACHINE_CACHE    where the roots are kept (/var/cache/velmora-machine)
#   VELMORA_MACHINE_MAX_AGE  days before a root is made anew (7)
# Needs root; reaches only the package mirror.
set -euo pipefail

cache=${VELMORA_MACHINE_CACHE:-/var/cache/velmora-machine}
max_age=${VELMORA_MACHINE_MAX_AGE:-7}
say() { echo "machine-root: $*" >&2; }
[ "$(id -u)" -eq 0 ] || { say "needs root"; exit 2; }
command -v mmdebstrap >/dev/null || { say "needs mmdebstrap"; exit 2; }

packages=$(printf '%s\n' systemd systemd-sysv dbus "$@" | sort -u | paste -sd, -)
key=$(printf '%s' "$packages" | sha256sum | cut -c1-16)
root=$cache/bookworm-systemd-$key
mkdir -p "$cache"

if [ ! -f "$root/.complete" ] || [ -n "$(find "$root/.complete" -mtime +"$max_age" 2>/dev/null)" ]; then
  say "making a Debian 12 root with systemd and $packages (cached in $root)"
  exec 9>"$cache/.lock"
  flock 9  # two test runs must not make the same root at once
  if [ ! -f "$root/.complete" ] || [ -n "$(find "$root/.complete" -mtime +"$max_age" 2>/dev/null)" ]; then
    fresh=$cache/new-$key
    rm -rf --one-file-system "$fresh"
    if ! mmdebstrap --quiet --variant=minbase --include="$packages" bookworm "$fresh" 2>"$cache/mmdebstrap.log"; then
      say "mmdebstrap failed; its output:"
      cat "$cache/mmdebstrap.log" >&2
      rm -rf --one-file-system "$fresh"
      exit 1
    fi
    # A machine that is never on a real network: no name to resolve, an empty machine id that
    # systemd fills at each boot, and no console login waiting for a terminal.
    : >"$fresh/etc/machine-id"
    echo velmora-machine >"$fresh/etc/hostname"
    rm -f "$fresh/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
    touch "$fresh/.complete"
    # Roots of other sets may be in use by another run: only those past their age go.
    for old in "$cache"/bookworm-systemd-*; do
      if [ -n "$(find "$old/.complete" -mtime +"$max_age" 2>/dev/null)" ]; then rm -rf --one-file-system "$old"; fi
    done
    mv "$fresh" "$root"
  fi
fi
echo "$root"
