#!/usr/bin/env bash
# Florrin's 256-px icon holds the card's own screen pixel for pixel (25 tiles of its backdrop, centred
# on a clear margin), not one tile blown up: its middle 250 x 250 equals the screen the recorder shows
# at tick 256 from (256, 150), up to the rounding of 16-bit colours to 8 bits.
#   check_icons.sh CARDREC ICON_DIR
set -euo pipefail
cardrec=$1
icons=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cardrec" florrin "$scratch/screen.png" --frame 256 >/dev/null
convert "$scratch/screen.png" -crop 250x250+256+150 +repage "$scratch/patch.png"
convert "$icons/256x256/apps/florrin.png" -crop 250x250+3+3 +repage -background black -alpha remove \
  "$scratch/icon.png"
differ=$(compare -metric AE -fuzz 2% "$scratch/patch.png" "$scratch/icon.png" null: 2>&1 || true)
[ "$differ" = 0 ] || { echo "florrin's 256-px icon differs from its screen in $differ pixels"; exit 1; }
echo "florrin's 256-px icon is its screen's 250 x 250 patch, pixel for pixel"
