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
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-info-XXXXXX")"
tiles_pid=""
cleanup() {
  [ -n "$tiles_pid" ] && kill "$tiles_pid" 2>/dev/null
  sleep 1
  rm -rf "$work" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/media"
convert -size 64x64 xc:'rgb(128,128,128)' "$work/media/grey.png" || { echo "window_info: fixture failed"; exit 1; }
convert -size 320x240 xc:'#a0b0c0' "$work/media/rome.jpg"
exiftool -q -overwrite_original -GPSLatitude=41.9028 -GPSLatitudeRef=N -GPSLongitude=12.4964 -GPSLongitudeRef=E "$work/media/rome.jpg"

node "$here/tile_server.mjs" > "$work/tiles.out" 2>&1 &
tiles_pid=$!
for _ in $(seq 50); do grep -q TILE_SERVER "$work/tiles.out" && break; sleep 0.1; done
port="$(sed -n 's/^TILE_SERVER //p' "$work/tiles.out")"
[ -n "$port" ] || { echo "window_info: the tile server did not start"; exit 1; }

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
      folderPath: '$work/media', name: 'Media', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    const library = stores.get('libraryStore');
    const config = stores.get('configStore');
    config.settings.mapTiles = { ...config.settings.mapTiles, osm: 'http://127.0.0.1:$port/{z}/{x}/{y}.png' };
    config.main.sidebarIndex = 1;
    Object.assign(library.album, { id: album.id, selected: true, folderPath: '', folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    await Promise.race([finished, new Promise((_, no) => setTimeout(() => no(new Error('scan timed out')), 60000))]);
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
})();
EOF2

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" OUT="$work/out" VYX_TEST_SCRIPT="$work/script.js" SHOT="$shot"
timeout 150 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for _ in $(seq 900); do grep -q "INFO done" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  # A pointer move makes the window paint what the script changed before the picture is taken.
  command -v xdotool > /dev/null && xdotool mousemove 500 400 && sleep 0.3 && xdotool mousemove 1000 500
  sleep 1
  [ -n "$SHOT" ] && mkdir -p "$(dirname "$SHOT")" && import -window root "$SHOT"
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true'
grep -E "INFO " "$work/out"

fail=0
expect() {
  if ! grep -q -E -- "$1" "$work/out"; then echo "MISSING: $1"; fail=1; fi
}
expect 'INFO histogram ready [0-9]{2,}$'
expect 'INFO map tiles [1-9][0-9]*$'
if grep -qi "tainted\|SecurityError" "$work/out"; then echo "a tainted canvas"; fail=1; fi
if grep -q "INFO failure" "$work/out"; then fail=1; fi
grep -q "^TILE /" "$work/tiles.out" || { echo "no tile was asked of the tile server"; fail=1; }
[ "$fail" -eq 0 ] && echo "window_info: 1 passed, 0 failed" || { tail -n 30 "$work/out"; echo "window_info: 0 passed, 1 failed"; }
exit "$fail"
