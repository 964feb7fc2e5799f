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
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-map-XXXXXX")"
tiles_pid=""
cleanup() {
  [ -n "$tiles_pid" ] && kill "$tiles_pid" 2>/dev/null
  sleep 1
  rm -rf "$work" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"
bash "$here/../fixtures/make_catalog_album.sh" "$work/media" map || { echo "window_map: fixture failed"; exit 1; }

node "$here/tile_server.mjs" > "$work/tiles.out" 2>&1 &
tiles_pid=$!
for _ in $(seq 50); do grep -q TILE_SERVER "$work/tiles.out" && break; sleep 0.1; done
port="$(sed -n 's/^TILE_SERVER //p' "$work/tiles.out")"
[ -n "$port" ] || { echo "window_map: the tile server did not start"; exit 1; }

cat > "$work/script.js" <<EOF2
// Start-up script of this test (main window only): "INFO ..." lines on the console.
(async () => {
  const ipc = window.__VYX_IPC__;
  if (!ipc || ipc.label !== 'main') return;
  const say = (t) => console.log('INFO ' + t);
  const until = async (cond, ms, what) => {
    const end = Date.now() + ms;
    while (Date.now() < end) { const v = cond(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); }
    throw new Error(what + ' timed out');
  };
  try {
    await until(() => document.querySelector('#app')?.__vue_app__, 20000, 'the interface');
    const stores = document.querySelector('#app').__vue_app__.config.globalProperties.\$pinia._s;
    const finished = new Promise((r) => ipc.listen('index_finished', (e) => r(e.payload)));
    const album = await ipc.invoke('add_album', {
      folderPath: '$work/media', name: 'Map', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    const library = stores.get('libraryStore');
    const config = stores.get('configStore');
    config.settings.mapTiles = { ...config.settings.mapTiles, osm: 'http://127.0.0.1:$port/{z}/{x}/{y}.png' };
    config.main.sidebarIndex = 1;
    Object.assign(library.album, { id: album.id, selected: true, folderPath: '', folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    await Promise.race([finished, new Promise((_, no) => setTimeout(() => no(new Error('scan timed out')), 90000))]);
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
})();
EOF2

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" OUT="$work/out" VYX_TEST_SCRIPT="$work/script.js" STEM="$stem"
timeout 240 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  shoot() {
    # A pointer move makes the window paint what the script changed before the picture is taken.
    command -v xdotool > /dev/null && xdotool mousemove 500 400 && sleep 0.3 && xdotool mousemove 1000 500
    sleep 1
    [ -n "$STEM" ] && mkdir -p "$(dirname "$STEM")" && import -window root "$STEM-$1.png"
  }
  for _ in $(seq 1800); do grep -q "INFO map ready\|INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  grep -q "INFO map ready" "$OUT" && shoot map
  for _ in $(seq 600); do grep -q "INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  sleep 1
  shoot calendar
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true'
grep -E "INFO " "$work/out"

fail=0
expect() {
  if ! grep -q -E -- "$1" "$work/out"; then echo "MISSING: $1"; fail=1; fi
}
expect 'INFO map tiles [1-9][0-9]*$'
expect 'INFO map markers .*'
expect 'INFO clusters made in worker$'
expect 'INFO calendar years 2019,2020,2021,2022,2023,2024,2025$'
if grep -q "Photo clustering failed" "$work/out"; then echo "the clustering worker failed"; fail=1; fi
if grep -q "INFO failure" "$work/out"; then fail=1; fi
grep -q "^TILE /" "$work/tiles.out" || { echo "no tile was asked of the tile server"; fail=1; }
[ "$fail" -eq 0 ] && echo "window_map: 1 passed, 0 failed" || { tail -n 30 "$work/out"; echo "window_map: 0 passed, 1 failed"; }
exit "$fail"
