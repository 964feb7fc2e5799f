#!/usr/bin/env bash
# The file actions in the real program (WebKitGTK) under Xvfb: two photos of an album are
# selected and "Move to folder..." from their menu opens the GTK folder chooser; the folder's
# path typed after Ctrl+L, then Enter, moves both files there on disk and in the library.
# Usage: window_file_actions.sh <vyx binary> [screenshot.png of the chooser to keep]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-actions-XXXXXX")"
trap 'sleep 1; rm -rf "$work" 2>/dev/null; true' EXIT
home="$work/home"
p="$work/photos"
mkdir -p "$home/.local/share" "$home/.cache" "$home/.config" "$p/Dest"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert)"
"$convert_bin" -size 64x48 xc:'#4080c0' "$p/one.jpg"
"$convert_bin" -size 64x48 xc:'#c08040' "$p/two.jpg"

cat > "$work/script.js" <<EOF
// Start-up script: the album, both tiles selected, then the menu's "Move to folder...".
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const pinia = root && root.__vue_app__ && root.__vue_app__.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    const ipc = window.__VYX_IPC__;
    if (!ipc || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__started) return;
    window.__started = true;
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const album = await ipc.invoke('add_album', { folderPath: '$p', name: 'Trip', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    const tile = (i) => document.querySelector('[data-testid="tile"][data-index="' + i + '"]');
    while (!tile(0) || !tile(1)) await wait(250);
    await wait(1500);
    const at = (el, type, extra) => {
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.x + 10, clientY: r.y + 10, button: type === 'contextmenu' ? 2 : 0, ...extra }));
    };
    at(tile(0), 'click');
    await wait(300);
    at(tile(1), 'click', { ctrlKey: true });
    await wait(300);
    at(tile(0), 'contextmenu');
    await wait(300);
    const moveCopy = document.querySelector('[data-context-menu] [data-menu-id="move-copy"]');
    moveCopy.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
    await wait(600);
    document.querySelector('[data-context-menu] [data-menu-id="move-to-folder"]').click();
    console.log('actions-asked');
  };
  setTimeout(go, 300);
})();
EOF

export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  VYX_BIN="$vyx" WORK="$work" KEEP="$keep" VYX_TEST_SCRIPT="$work/script.js" P="$p"

timeout 200 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  dialog=""
  for _ in $(seq 1 600); do
    dialog="$(xdotool search --name "^Move to folder$" 2>/dev/null | head -n1)"
    [ -n "$dialog" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$dialog" ]; then echo "window_file_actions: no folder chooser appeared"; kill "$pid"; tail -n 30 "$WORK/out"; exit 1; fi
  sleep 1
  [ -n "$KEEP" ] && import -window root "$KEEP" 2>/dev/null
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool type --delay 20 "$P/Dest/"
  sleep 0.3
  # The first Enter shows the typed folder, the second answers it.
  xdotool key Return
  sleep 0.5
  xdotool key Return
  for _ in $(seq 1 150); do
    moved="$(ls "$P/Dest" | sort | tr "\n" " ")"
    if [ "$moved" = "one.jpg two.jpg " ]; then
      db="$(find "$HOME/.local/share" -name "*.db" | head -n1)"
      rows="$(sqlite3 -readonly "$db" "SELECT d.path || \"/\" || f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id ORDER BY f.name" 2>&1 | tr "\n" " ")"
      echo "window_file_actions: moved: $moved; rows: $rows"
      kill "$pid"; wait "$pid" 2>/dev/null
      [ "$rows" = "$P/Dest/one.jpg $P/Dest/two.jpg " ] && exit 0
      exit 1
    fi
    sleep 0.2
  done
  echo "window_file_actions: nothing moved; left: $(ls "$P")"
  [ -n "$KEEP" ] && import -window root "${KEEP%.png}-end.png" 2>/dev/null
  kill "$pid"
  tail -n 30 "$WORK/out"
  exit 1
'
