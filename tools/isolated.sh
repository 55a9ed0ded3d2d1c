#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a network namespace of its own with nothing but a loopback that is down:
# whatever it sends cannot leave the machine.
if [ "$(id -u)" -eq 0 ]; then exec unshare --net "$@"; fi
exec unshare --user --map-root-user --net "$@"
