#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the icon's PNG sizes from its one source, packaging/icons/velmora.svg. The PNGs are
# committed, so a build needs no SVG renderer; run this after changing the SVG.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
icons=$here/packaging/icons
for size in 16 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$icons/velmora.svg" \
    --output "$icons/${size}x${size}/velmora.png"
done
echo "rendered $icons/*/velmora.png"
