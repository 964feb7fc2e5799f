#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb: a start-up script adds an album of six JPEGs and lets
# it scan; then xdotool presses "T" on the focused photo, moves to the dialog's New tag button,
# types "Zürich" into the name box and applies with Enter, as a user would; then "B" and "M" open
# the collection and metadata dialogs. Passes when the library file links the photo to "Zürich";
# the screenshots of the three dialogs are kept to be looked at.
# Usage: window_organize.sh <vyx binary> [folder for the screenshots]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-organize-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/photos"
command -v xdotool > /dev/null || { echo "window_organize: xdotool is missing"; exit 1; }
for i in 1 2 3 4 5 6; do convert -size 320x240 "xc:rgb($((i * 40)),120,$((250 - i * 30)))" "$work/photos/photo_$i.jpg" || exit 1; done

cat > "$work/script.js" <<SCRIPT
// Start-up script of this check: the album added and scanned, the album view shown.
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    if (!window.__VYX_IPC__ || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__organizeStarted) return;
    window.__organizeStarted = true;
    const album = await window.__VYX_IPC__.invoke('add_album', {
      folderPath: '$work/photos', name: 'Organize', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await window.__VYX_IPC__.emit('albums-refreshed', { albums: [] });
  };
  setTimeout(go, 300);
})();
SCRIPT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" WORK="$work" VYX_TEST_SCRIPT="$work/script.js"

# Time limits for a busy machine, not deadlines of the program.
timeout 280 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  db() { find "$HOME" -name "*.db" -size +0 2>/dev/null | head -n1; }
  scanned() { local d; d="$(db)"; [ -n "$d" ] && [ "$(sqlite3 -readonly "$d" "SELECT COUNT(*) FROM afiles" 2>/dev/null)" = 6 ]; }
  end=$((SECONDS + 200))
  until scanned || [ "$SECONDS" -ge "$end" ]; do sleep 1; kill -0 "$pid" 2>/dev/null || break; done
  sleep 6
  win="$(xdotool search --onlyvisible --name Vyx 2>/dev/null | head -n1)"
  [ -n "$win" ] && xdotool windowactivate --sync "$win" 2>/dev/null
  xdotool mousemove 1100 700 click 1
  sleep 1
  xdotool key Right Left
  sleep 1
  xdotool key t
  sleep 3
  # The search box has the focus: Tab to New tag, Space presses it, the name box takes the text.
  xdotool key Tab space
  sleep 2
  xdotool type --delay 120 "Zürich"
  xdotool key Return
  sleep 3
  import -window root "$WORK/tagging.png" 2>/dev/null
  xdotool key Return
  end=$((SECONDS + 30))
  until [ "$(sqlite3 -readonly "$(db)" "SELECT COUNT(*) FROM afile_tags ft JOIN atags t ON t.id = ft.tag_id WHERE t.name = '"'"'Zürich'"'"'" 2>/dev/null)" = 1 ] || [ "$SECONDS" -ge "$end" ]; do sleep 1; done
  sleep 2
  xdotool key b
  sleep 3
  import -window root "$WORK/collection.png" 2>/dev/null
  xdotool key Escape
  sleep 2
  xdotool key m
  sleep 3
  import -window root "$WORK/metadata.png" 2>/dev/null
  xdotool key Escape
  sleep 1
  sqlite3 -readonly "$(db)" "SELECT COUNT(*) FROM afile_tags ft JOIN atags t ON t.id = ft.tag_id WHERE t.name = '"'"'Zürich'"'"'" > "$WORK/links" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  for s in tagging collection metadata; do [ -f "$work/$s.png" ] && cp "$work/$s.png" "$keep/window-organize-$s.png"; done
fi
if [ "$(cat "$work/links" 2>/dev/null)" = 1 ]; then
  echo "window_organize: the photo is linked to the tag typed in the dialog"
  exit 0
fi
echo "window_organize: no link to the typed tag"
tail -n 20 "$work/out" 2>/dev/null
exit 1
