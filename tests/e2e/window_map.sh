#!/usr/bin/env bash
# The map and the calendar in the real program (WebKitGTK) under Xvfb: a start-up script scans the
# map album of tests/fixtures/make_catalog_album.sh, opens the map over tiles of
# tests/e2e/tile_server.mjs on the loopback (its clusters from the module worker, loaded from the
# app scheme), then the calendar's months. Two screenshots: <stem>-map.png and <stem>-calendar.png.
# Usage: window_map.sh <vyx binary> [screenshot stem]
set -uo pipefail
vyx="$1"
stem="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home map
bash "$here/../fixtures/make_catalog_album.sh" "$work/media" map || { echo "window_map: fixture failed"; exit 1; }

start_tile_server

# Start-up script of this test: "INFO ..." lines on the console.
window_script > "$work/script.js" <<EOF2
const say = (t) => console.log('INFO ' + t);
  try {
    $(js_map_tiles)
    config.main.sidebarIndex = 1;
    $(js_scan_album "$work/media" Map 90000)
    await until(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 40, 30000, 'the list');
    await new Promise((r) => setTimeout(r, 2000));
    document.querySelector('[data-testid="map-button"]').click();
    await until(() => document.querySelectorAll('[data-testid="photo-map"] img.leaflet-tile-loaded').length, 30000, 'the map tiles');
    await until(() => document.querySelectorAll('.photo-map-marker.photo-map-shown').length, 30000, 'the markers');
    const counts = [...document.querySelectorAll('[data-testid="map-marker"]')].map((m) => m.dataset.count).sort((a, b) => b - a);
    const worker = document.querySelector('[data-testid="photo-map"]').dataset.clusterer;
    say('map tiles ' + document.querySelectorAll('[data-testid="photo-map"] img.leaflet-tile-loaded').length);
    say('map markers ' + counts.join(','));
    say('clusters made in ' + worker);
    say('map ready');
    await new Promise((r) => setTimeout(r, 5000));
    document.querySelector('[data-testid="map-button"]').click();
    document.querySelector('[data-testid="rail-5"]').click();
    await until(() => document.querySelector('[data-testid="calendar-tab-months"]'), 20000, 'the calendar');
    document.querySelector('[data-testid="calendar-tab-months"]').click();
    await until(() => document.querySelectorAll('[data-testid="calendar-month-cell"]').length, 20000, 'the months');
    say('calendar years ' + [...document.querySelectorAll('[data-testid="calendar-months-year-title"]')].map((e) => e.textContent.trim()).join(','));
  } catch (e) {
    say('failure ' + e);
  }
  say('done');
EOF2

OUT="$work/out" STEM="$stem" WINDOW_TIMEOUT=240 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  shoot() { [ -n "$STEM" ] && window_paint_shot "$STEM-$1.png"; }
  for _ in $(seq 1800); do grep -q "INFO map ready\|INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  grep -q "INFO map ready" "$OUT" && shoot map
  for _ in $(seq 600); do grep -q "INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  sleep 1
  shoot calendar
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true'
grep -E "INFO " "$work/out"

expect 'INFO map tiles [1-9][0-9]*$'
expect 'INFO map markers .*'
expect 'INFO clusters made in worker$'
expect 'INFO calendar years 2019,2020,2021,2022,2023,2024,2025$'
if grep -q "Photo clustering failed" "$work/out"; then echo "the clustering worker failed"; fail=1; fi
if grep -q "INFO failure" "$work/out"; then fail=1; fi
tiles_asked
window_verdict
