#!/usr/bin/env bash
# Handing photos to other programs from the real program (WebKitGTK) under Xvfb. A first run
# indexes an album of two photos; in the second, a start-up script copies both (copy_images) and
# then sets the first as the wallpaper (GNOME's settings, in the keyfile back end of the test's
# home). From outside the program, xclip reads the clipboard while Vyx still runs: text/uri-list
# holds the two file URIs and image/png is a picture of the first photo's size and colours;
# `gsettings` reads picture-uri back.
# Usage: window_handoff.sh <vyx binary> [clipboard.png] [screenshot.png]
set -uo pipefail
vyx="$1"
png="${2:-}"
shot="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home handoff photos
p="$work/photos"
convert -size 640x480 xc:'#c83c1e' "$p/A.JPG" && convert -size 320x240 gradient:green-yellow "$p/B.JPG" ||
  { echo "window_handoff: fixtures failed"; exit 1; }
export PNG="${png:-$work/clip.png}" SHOT="$shot" \
  GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME

window_script "$(js_show_album 2)
    const files = await ipc.invoke('get_files_by_ids', { fileIds: [1, 2] });
    const paths = files.map((f) => f.file_path).sort();
    const placed = await ipc.invoke('copy_images', { filePaths: paths, filesOnly: false });
    console.log('handoff-copied ' + placed);
    await ipc.invoke('set_desktop_wallpaper', { filePath: paths[0], companionPath: null });
    console.log('handoff-wallpaper set');" > "$work/copy.js"

window_index_album "$p" Trip 2

window_while "$work/copy.js" handoff-wallpaper '
  sleep 1
  xclip -selection clipboard -t TARGETS -o > "$WORK/targets" 2>&1
  xclip -selection clipboard -t text/uri-list -o > "$WORK/uris" 2>&1
  xclip -selection clipboard -t image/png -o > "$PNG" 2>/dev/null
  [ -n "$SHOT" ] && import -window root "$SHOT" 2>/dev/null'
out="$work/out2"
grep -o "handoff-[a-z]* .*" "$out" | sed "s/^/window_handoff: /"
fail=0
grep -q "handoff-copied 2" "$out" || { echo "window_handoff: copy_images did not place two files"; fail=1; }
uris="$(tr -d '\r' < "$work/uris" | tr '\n' ' ')"
[ "$uris" = "file://$p/A.JPG file://$p/B.JPG" ] || { echo "window_handoff: text/uri-list: $uris"; fail=1; }
grep -qx "x-special/gnome-copied-files" "$work/targets" || { echo "window_handoff: no gnome-copied-files"; fail=1; }
size="$(identify -format '%wx%h' "$PNG" 2>/dev/null)"
colour="$(convert "$PNG" -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null)"
echo "window_handoff: image/png $size, mean colour $colour"
[ "$size" = 640x480 ] || { echo "window_handoff: the PNG is not the first photo's size"; fail=1; }
read -r r g b <<<"$colour"
[ "${r:-0}" -ge 185 ] && [ "${r:-0}" -le 215 ] && [ "${g:-0}" -ge 45 ] && [ "${g:-0}" -le 75 ] ||
  { echo "window_handoff: the PNG does not look like the first photo"; fail=1; }
wallpaper="$(gsettings get org.gnome.desktop.background picture-uri)"
echo "window_handoff: picture-uri $wallpaper"
[ "$wallpaper" = "'file://$p/A.JPG'" ] || { echo "window_handoff: the wallpaper is not the first photo"; fail=1; }
[ "$fail" = 0 ] || { tail -n 30 "$out"; exit 1; }
exit 0
