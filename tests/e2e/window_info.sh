#!/usr/bin/env bash
# The information panel in the real program (WebKitGTK) under Xvfb: a start-up script scans an
# album of a grey PNG and a geotagged JPEG, opens the panel on the grey file with the histogram
# (drawn from its thumb:// thumbnail: a tainted canvas would fail the pixel read), then on the
# JPEG with the small map, whose tiles come from tests/e2e/tile_server.mjs on the loopback.
# Usage: window_info.sh <vyx binary> [screenshot path]
set -uo pipefail
vyx="$1"
shot="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home info media
convert -size 64x64 xc:'rgb(128,128,128)' "$work/media/grey.png" || { echo "window_info: fixture failed"; exit 1; }
convert -size 320x240 xc:'#a0b0c0' "$work/media/rome.jpg"
exiftool -q -overwrite_original -GPSLatitude=41.9028 -GPSLatitudeRef=N -GPSLongitude=12.4964 -GPSLongitudeRef=E "$work/media/rome.jpg"

start_tile_server

# Start-up script of this test: "INFO ..." lines on the console.
window_script > "$work/script.js" <<EOF2
const say = (t) => console.log('INFO ' + t);
  try {
    $(js_map_tiles)
    config.main.sidebarIndex = 1;
    $(js_scan_album "$work/media" Media 60000)
    const tile = (name) => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes(name));
    await until(() => tile('grey.png') && tile('rome.jpg'), 30000, 'the tiles');
    // The folder sync after the scan lists the album once more; the clicks come after it.
    await new Promise((r) => setTimeout(r, 2000));
    config.infoPanel.previewMode = 'histogram';
    config.rightPanel.show = true;
    config.rightPanel.mode = 'info';
    tile('grey.png').click();
    await until(() => document.querySelector('[data-testid="histogram"][data-ready="true"]'), 30000, 'the histogram');
    say('histogram ready ' + (document.querySelector('[data-testid="histogram"] path[data-channel="luma"]')?.getAttribute('d') || '').length);
    config.infoPanel.previewMode = 'thumbnail';
    tile('rome.jpg').click();
    const loaded = await until(() => document.querySelectorAll('[data-testid="info-map"] img.leaflet-tile-loaded').length, 30000, 'the map tiles');
    say('map tiles ' + loaded);
    document.querySelector('[data-testid="info-map"]')?.scrollIntoView({ block: 'end' });
    await new Promise((r) => setTimeout(r, 1000));
    say('panel shows ' + document.querySelector('[data-testid="info-title"]')?.textContent.trim());
  } catch (e) {
    say('failure ' + e);
  }
  say('done');
EOF2

OUT="$work/out" SHOT="$shot" WINDOW_TIMEOUT=150 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for _ in $(seq 900); do grep -q "INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  [ -n "$SHOT" ] && window_paint_shot "$SHOT"
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true'
grep -E "INFO " "$work/out"

expect 'INFO histogram ready [0-9]{2,}$'
expect 'INFO map tiles [1-9][0-9]*$'
if grep -qi "tainted\|SecurityError" "$work/out"; then echo "a tainted canvas"; fail=1; fi
if grep -q "INFO failure" "$work/out"; then fail=1; fi
tiles_asked
window_verdict
