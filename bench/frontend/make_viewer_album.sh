#!/usr/bin/env bash
# The viewer benchmark's album, made once into the folder given and reused while its stamp is
# there: 200 JPEGs, every other one 12 MP (4000 × 3000) or 24 MP (6000 × 4000), with grain so that
# they decode like photos and not like flat colour; one DNG without an embedded preview (rendered
# by the back end); one 3-s H.264 mp4.
# Usage: make_viewer_album.sh <folder> <make_dng binary>
set -euo pipefail
dir="$1"
make_dng="$2"
[ -f "$dir/.made" ] && exit 0
rm -rf "$dir"
mkdir -p "$dir/photos"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$convert_bin" -size 4000x3000 gradient:steelblue-khaki -attenuate 0.4 +noise Gaussian -quality 88 "$work/12mp.jpg"
"$convert_bin" -size 6000x4000 gradient:sienna-lightcyan -attenuate 0.4 +noise Gaussian -quality 88 "$work/24mp.jpg"
for i in $(seq 1 200); do
  src="$work/12mp.jpg"
  [ $((i % 2)) -eq 0 ] && src="$work/24mp.jpg"
  cp "$src" "$dir/photos/IMG_$(printf %04d "$i").jpg"
done
"$make_dng" "$dir/photos/ZZ_raw.dng" > /dev/null
ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -t 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast \
  -movflags +faststart "$dir/photos/ZZ_clip.mp4"
touch "$dir/.made"
