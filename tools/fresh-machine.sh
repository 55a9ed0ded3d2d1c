#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command from a fresh clone of the project inside a brand-new minimal Debian 12 root, so
# that nothing installed by hand on this machine can hide a missing install step. This is how CI
# runs the tests (.ci/run).
#
# Usage: tools/fresh-machine.sh [REPO] COMMAND      e.g. tools/fresh-machine.sh 'bash tools/run-tests.sh'
#   REPO     the repository to clone (default: this one); its checked-out commit is what runs
#   COMMAND  run with bash in the clone's folder, as root, with CI=true
# Environment:
#   VELMORA_FRESH_CACHE    where the base root, downloaded packages and the system test's machine
#                          root are kept (/var/cache/velmora-fresh)
#   VELMORA_FRESH_MAX_AGE  days before the base root is made anew (7)
#   VELMORA_FRESH_KEEP     a folder to copy the clone's out/ folder into afterwards
# Needs root (mount namespaces, chroot) and reaches only the package mirror this machine uses.
set -euo pipefail

if [ -z "${VELMORA_FRESH_INNER:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "fresh-machine: needs root (mounts and chroot)" >&2; exit 2; }
  # A private mount namespace: every mount made below vanishes with this process, however it ends.
  exec env VELMORA_FRESH_INNER=1 unshare --mount --propagation private "$0" "$@"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 2 ]; then repo=$(cd "$1" && pwd); shift; else repo=$here; fi
[ $# -eq 1 ] || { echo "usage: fresh-machine.sh [REPO] COMMAND" >&2; exit 2; }
cmd=$1
cache=${VELMORA_FRESH_CACHE:-/var/cache/velmora-fresh}
max_age=${VELMORA_FRESH_MAX_AGE:-7}
base=$cache/bookworm-minbase.tar

say() { echo "fresh-machine: $*" >&2; }

mkdir -p "$cache/archives/partial"
if ! command -v mmdebstrap >/dev/null; then
  say "installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null; }
fi
# The base root is reused for a week: debootstrapping takes minutes, and the suite's own install
# step brings every package the project needs on top of it, with the mirror's current versions.
if [ ! -f "$base" ] || [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +"$max_age" 2>/dev/null)" ]; then
  say "making a minimal Debian 12 root (cached in $base)"
  fresh=$cache/new-bookworm-minbase.tar  # mmdebstrap takes the format from the name's ending
  # mmdebstrap's default sources: the distribution's own mirror, with its updates and security suites.
  if ! mmdebstrap --quiet --variant=minbase --include=ca-certificates,git bookworm "$fresh" 2>"$cache/mmdebstrap.log"; then
    say "mmdebstrap failed; its output:"
    cat "$cache/mmdebstrap.log" >&2
    rm -f "$fresh"
    exit 1
  fi
  mv "$fresh" "$base"
fi

root=$(mktemp -d /tmp/velmora-fresh-root.XXXXXX)
cleanup() {
  # Processes left in the root hold its mounts: end them, unmount, and never remove across a mount.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
  done
  umount -R "$root" 2>/dev/null || umount -lR "$root" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM

mount --bind "$root" "$root"  # the root is a mount point, as on a real machine (ip netns needs it)
tar -C "$root" -xf "$base"
git clone -q "$repo" "$root/project"
say "running in a fresh root from commit $(git -C "$root/project" rev-parse --short HEAD): $cmd"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
# Downloaded packages are kept between runs; what is installed is decided inside, every time.
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
# So is the root of the machine that the system test boots (tools/machine-root.sh).
mkdir -p "$cache/machine" "$root/var/cache/velmora-machine"
mount --bind "$cache/machine" "$root/var/cache/velmora-machine"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

status=0
# The root becomes the root of a mount namespace of its own (pivot_root), not a chroot: in a chroot
# the kernel refuses user namespaces, which systemd's PrivateUsers= needs in the system test.
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --propagation private /bin/sh -c 'cd "$1" && pivot_root . . && umount -l . && cd / && shift && exec "$@"' _ \
  "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI=true ${VELMORA_QUICK:+VELMORA_QUICK=$VELMORA_QUICK} \
  bash -c "cd /project && $cmd" || status=$?
if [ -n "${VELMORA_FRESH_KEEP:-}" ]; then
  mkdir -p "$VELMORA_FRESH_KEEP"
  cp -r "$root/project/out" "$VELMORA_FRESH_KEEP/" 2>/dev/null || true
fi
if [ "$status" -eq 0 ]; then say "passed"; else say "FAILED with exit status $status"; fi
exit "$status"
