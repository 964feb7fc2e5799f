#!/usr/bin/env bash
# A tile of the real program (WebKitGTK) dragged with the mouse under Xvfb: pressed, moved
# 25 px (the grid's own drag with its ghost), on to the window's right edge, where the drag
# leaves the window as a system drag of the photo, and released over a small GTK drop window
# that prints each text/uri-list it receives. A first run indexes an album of three photos; the
# second only reports where the tiles are. The drop window must get exactly the grabbed photo's
# URI once; the photos stay where they were.
# Usage: window_tile_drag.sh <vyx binary> <drop_window binary> [screenshot.png]
set -uo pipefail
vyx="$1"
drop="$2"
shot="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home tile-drag photos
p="$work/photos"
make_drag_photos
export DROP_BIN="$drop" SHOT="$shot"

window_script "$(js_show_album 3)
    ipc.listen('native-file-drag-active', (e) => console.log('tile-drag-active ' + e.payload));
    ipc.listen('content-items-drag-state', (e) => console.log('tile-drag-state ' + JSON.stringify(e.payload)));
    await new Promise((r) => setTimeout(r, 1500));
    const tile = [...document.querySelectorAll('[data-testid=\"tile\"]')].find((t) => t.textContent.includes('A.JPG')) ||
      document.querySelector('[data-testid=\"tile\"]');
    const b = tile.querySelector('[data-testid=\"tile-image\"]').getBoundingClientRect();
    window.__dimmed = () => console.log('tile-drag-dimmed ' + document.querySelectorAll('[data-dragged=\"true\"]').length +
      ' ghost ' + !!document.querySelector('[data-testid=\"drag-ghost\"]'));
    document.addEventListener('pointermove', (e) => { if (e.buttons & 1 && !window.__seen && document.querySelector('[data-testid=\"drag-ghost\"]')) { window.__seen = true; window.__dimmed(); } }, true);
    console.log('tile-drag-ready ' + Math.round(b.x + b.width / 2) + ' ' + Math.round(b.y + b.height / 2) + ' ' + window.innerWidth + ' ' + tile.textContent.trim());" > "$work/drag.js"

window_index_album "$p" Trip 3

window_drop_run "$work/drag.js" tile-drag-ready '
  read -r _ tx ty width _ <<< "$ready"
  xdotool mousemove "$tx" "$ty"; sleep 0.3; xdotool mousedown 1; sleep 0.2
  for d in 3 6 10 15 20 25; do xdotool mousemove "$((tx + d))" "$ty"; sleep 0.1; done
  sleep 0.5
  [ -n "$SHOT" ] && import -window root "$SHOT" 2>/dev/null
  # To the window'"'"'s right edge, below the drop window: the grid hands the drag to the system.
  for s in 1 2 3 4 5 6; do xdotool mousemove "$((tx + 25 + (width - 6 - tx - 25) * s / 6))" 600; sleep 0.15; done
  sleep 1.5
  for s in 1 2 3 4 5 6; do xdotool mousemove "$((width - 6 - (width - 6 - 1050) * s / 6))" "$((600 - 350 * s / 6))"; sleep 0.15; done
  sleep 0.5
  xdotool mousemove 1052 252; sleep 0.3; xdotool mouseup 1
  for i in $(seq 1 30); do grep -q drop-end "$WORK/drops" && break; sleep 0.2; done
  sleep 1'
out="$work/out2"
grep -o "tile-drag-[a-z]* .*" "$out" | sed "s/^/window_tile_drag: /"
sed "s/^/window_tile_drag: dropped /" "$work/drops"
fail=0
uris="$(grep -v -e drop-ready -e drop-end "$work/drops" | sort | tr '\n' ' ')"
[ "$uris" = "file://$p/A.JPG " ] || { echo "window_tile_drag: the drop window did not get the grabbed photo once: $uris"; fail=1; }
grep -q "tile-drag-dimmed 1 ghost true" "$out" || { echo "window_tile_drag: the grid's drag did not dim the tile with a ghost"; fail=1; }
grep -q 'tile-drag-state {"dragging":true}' "$out" && grep -q 'tile-drag-state {"dragging":false}' "$out" ||
  { echo "window_tile_drag: the in-window drag did not start and end"; fail=1; }
[ "$(grep -o "tile-drag-active [a-z]*" "$out" | tr '\n' ' ')" = "tile-drag-active true tile-drag-active false " ] ||
  { echo "window_tile_drag: native-file-drag-active not true then false"; fail=1; }
[ "$(ls "$p" | tr '\n' ' ')" = "A.JPG B.JPG C.JPG " ] || { echo "window_tile_drag: the photos moved"; fail=1; }
[ "$fail" = 0 ] || { tail -n 30 "$out"; exit 1; }
exit 0
