#!/usr/bin/env bash
# Dragging photos out of the real program (WebKitGTK) under Xvfb with xdotool, beside a small
# GTK 3 drop window that prints each text/uri-list it receives. A first run indexes an album of
# three photos. In the second, a start-up script calls start_file_drag for two of them once the
# button, pressed over the grid, has moved 20 px, as the interface does:
#   1. xdotool moves onto the drop window and releases: the window prints both file URIs, the
#      channel gets "Preparing:{id}" then "Dropped", the call answers null (a screenshot taken
#      during the drag shows the preview as the drag icon);
#   2. the same drag ended with Escape: "Cancel", nothing printed;
#   3. a click (the button released before the drag starts): "Cancel" without a system drag;
#   4. a click on a tile then selects it: the page's own pointer handling works after the drags.
# Every drag sends native-file-drag-active true and then false.
# With VYX_TEST_REFUSED_DRAG_ICON=1 the drag icon's bytes are ones GdkPixbufLoader refuses: the
# first drag must still carry both files.
# Usage: window_drag.sh <vyx binary> <drop_window binary> [screenshot.png]
set -uo pipefail
vyx="$1"
drop="$2"
shot="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home drag photos
p="$work/photos"
make_drag_photos
export DROP_BIN="$drop" SHOT="$shot"

window_script "$(js_show_album 3)
    const files = await ipc.invoke('get_files_by_ids', { fileIds: [1, 2, 3] });
    const paths = files.filter((f) => f.name !== 'C.JPG').map((f) => f.file_path);
    // The preview: a 96 x 96 magenta square with a white bar, easy to find in a screenshot.
    const canvas = document.createElement('canvas');
    canvas.width = 96; canvas.height = 96;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ff00ff'; g.fillRect(0, 0, 96, 96); g.fillStyle = '#ffffff'; g.fillRect(0, 40, 96, 16);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const preview = Array.from(new Uint8Array(await blob.arrayBuffer()));
    ipc.listen('native-file-drag-active', (e) => console.log('drag-active ' + e.payload));
    let round = 0, down = null, busy = false;
    const drag = async () => {
      busy = true;
      const r = ++round;
      const ch = ipc.channel((m) => console.log('drag-event ' + r + ' ' + m));
      try {
        const a = await ipc.invoke('start_file_drag', { paths, preview, onEvent: ch });
        console.log('drag-answer ' + r + ' ' + JSON.stringify(a));
      } catch (e) { console.log('drag-answer ' + r + ' error ' + e); }
      busy = false;
      if (r === 2) window.__releaseRound = true;
    };
    // As the interface does: the page's own HTML drag of a tile's image stays off.
    document.addEventListener('dragstart', (e) => e.preventDefault(), true);
    document.addEventListener('mousedown', (e) => { if (e.button === 0) down = [e.screenX, e.screenY]; }, true);
    document.addEventListener('mousemove', (e) => {
      if (down && !busy && (e.buttons & 1) && Math.hypot(e.screenX - down[0], e.screenY - down[1]) >= 20) { down = null; drag(); }
    }, true);
    document.addEventListener('mouseup', () => {
      down = null;
      if (window.__releaseRound && !busy) { window.__releaseRound = false; drag(); }
    }, true);
    // The grid settles (thumbnails in, the album shown again) before its place is read.
    await new Promise((r) => setTimeout(r, 1500));
    while ($js_tiles < 3) await new Promise((r) => setTimeout(r, 250));
    const shown = document.querySelectorAll('[data-testid=\"tile-image\"]');
    const tile = shown[0].getBoundingClientRect();
    const last = shown[2].getBoundingClientRect();
    console.log('drag-ready ' + Math.round(tile.x + tile.width / 2) + ' ' + Math.round(tile.y + tile.height / 2) + ' ' +
      Math.round(last.x + last.width / 2) + ' ' + Math.round(last.y + last.height / 2));
    // Which tile a click made the active one.
    document.addEventListener('click', () => setTimeout(() => {
      const active = document.querySelector('[data-testid=\"tile\"][data-active=\"true\"]');
      console.log('drag-selected ' + (active ? active.dataset.index : 'none'));
    }, 300), true);" > "$work/drag.js"

window_index_album "$p" Trip 3

window_drop_run "$work/drag.js" drag-ready '
  read -r _ tx ty lx ly <<< "$ready"
  answers() { grep -c "drag-answer" "$out"; }
  wait_answers() { for i in $(seq 1 50); do [ "$(answers)" -ge "$1" ] && return 0; sleep 0.2; done; return 1; }
  # 1: onto the drop window.
  xdotool mousemove "$tx" "$ty"; sleep 0.3; xdotool mousedown 1; sleep 0.2
  for d in 5 10 15 20 25; do xdotool mousemove "$((tx + d))" "$ty"; sleep 0.1; done
  sleep 1
  for s in 1 2 3 4 5 6 7 8; do xdotool mousemove "$((tx + 25 + (1050 - tx - 25) * s / 8))" "$((ty + (250 - ty) * s / 8))"; sleep 0.15; done
  sleep 0.5
  [ -n "$SHOT" ] && import -window root "$SHOT" 2>/dev/null
  xdotool mousemove 1052 252; sleep 0.3; xdotool mouseup 1
  wait_answers 1
  # 2: Escape during the move.
  sleep 1
  xdotool mousemove "$tx" "$ty"; sleep 0.3; xdotool mousedown 1; sleep 0.2
  for d in 5 10 15 20 25; do xdotool mousemove "$((tx + d))" "$ty"; sleep 0.1; done
  sleep 1
  xdotool mousemove 600 400; sleep 0.3; xdotool key Escape; sleep 0.3; xdotool mouseup 1
  wait_answers 2
  # 3: a click: released before the drag starts.
  sleep 1
  xdotool mousemove "$tx" "$ty"; sleep 0.3; xdotool click 1
  wait_answers 3
  # 4: a click on another tile.
  sleep 1
  xdotool mousemove "$lx" "$ly"; sleep 0.3; xdotool click 1; sleep 1
  echo "drag-clicked" >> "$out"
  sleep 1'
out="$work/out2"
grep -o "drag-[a-z]* .*" "$out" | grep -v "drag-ready" | sed "s/^/window_drag: /"
sed "s/^/window_drag: dropped /" "$work/drops"
fail=0
uris="$(grep -v -e drop-ready -e drop-end "$work/drops" | sort | tr '\n' ' ')"
[ "$uris" = "file://$p/A.JPG file://$p/B.JPG " ] || { echo "window_drag: the drop window did not get both files once: $uris"; fail=1; }
[ "$(grep -c drop-end "$work/drops")" = 1 ] || { echo "window_drag: not exactly one drop"; fail=1; }
for r in 1 2 3; do
  grep -q "drag-event $r Preparing:[0-9a-f-]\{36\}" "$out" || { echo "window_drag: round $r: no Preparing"; fail=1; }
  grep -q "drag-answer $r null" "$out" || { echo "window_drag: round $r: no null answer"; fail=1; }
done
grep -q "drag-event 1 Dropped" "$out" || { echo "window_drag: round 1 did not drop"; fail=1; }
grep -q "drag-event 2 Cancel" "$out" || { echo "window_drag: round 2 did not cancel"; fail=1; }
grep -q "drag-event 3 Cancel" "$out" || { echo "window_drag: round 3 did not cancel"; fail=1; }
[ "$(grep -o "drag-active [a-z]*" "$out" | tr '\n' ' ')" = "drag-active true drag-active false drag-active true drag-active false drag-active true drag-active false " ] ||
  { echo "window_drag: native-file-drag-active not true then false for each drag"; fail=1; }
[ "$(grep -o "drag-selected [a-z0-9]*" "$out" | tail -n 1)" = "drag-selected 2" ] ||
  { echo "window_drag: a click after the drags did not select the third tile"; fail=1; }
[ "$fail" = 0 ] || { tail -n 30 "$out"; exit 1; }
exit 0
