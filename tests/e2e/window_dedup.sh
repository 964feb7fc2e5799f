#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb scans an album for duplicates: a start-up script adds an
# album of 40 photos, 12 of them `cp` copies, with two Live Photo pairs, lets it be indexed, starts
# `dedup_start_scan` and follows "dedup-scan-progress" until the scan ends; the test reads the
# last status from the page's console: "finished" with one group per copy.
# Usage: window_dedup.sh <vyx binary>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-dedup-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"
"$here/../fixtures/make_dedup_album.sh" "$work/photos" > /dev/null || { echo "window_dedup: fixtures failed"; exit 1; }

cat > "$work/script.js" <<EOF
// Start-up script of this test: the album is added and indexed, then scanned for duplicates.
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    if (!window.__VYX_IPC__ || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__dedupTestStarted) return;
    window.__dedupTestStarted = true;
    const album = await window.__VYX_IPC__.invoke('add_album', {
      folderPath: '$work/photos', name: 'Dupes', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await window.__VYX_IPC__.emit('albums-refreshed', { albums: [] });
    const indexed = () => document.querySelectorAll('[data-testid="tile-image"]').length === 40;
    while (!indexed()) await new Promise((r) => setTimeout(r, 250));
    const stop = window.__VYX_IPC__.listen('dedup-scan-progress', (e) => {
      if (e.payload.isScanning) return;
      stop();
      console.log('dedup-scan-final ' + JSON.stringify(e.payload));
    });
    window.__VYX_IPC__.invoke('dedup_start_scan', { groupRawPairs: false })
      .catch((err) => console.log('dedup-scan-final refused ' + err));
  };
  setTimeout(go, 300);
})();
EOF

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" WORK="$work" VYX_TEST_SCRIPT="$work/script.js"

# Indexing and the scan are given until 200 s after the start, a limit for a busy machine.
timeout 225 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  end=$((SECONDS + 200))
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    grep -q "dedup-scan-final" "$WORK/out" && break
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
final="$(grep -o 'dedup-scan-final.*' "$work/out" | head -n 1)"
echo "window_dedup: ${final:-no final status}"
if echo "$final" | grep -q '"state":"finished"' && echo "$final" | grep -q '"groups":12,'; then
  exit 0
fi
tail -n 20 "$work/out" 2>/dev/null
exit 1
