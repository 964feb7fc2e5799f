#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb with the Japanese interface: a start-up script adds the
# catalog album (tests/fixtures/make_catalog_album.sh, plus a picture named in Japanese), lets it
# scan and opens the tags view; then xdotool presses Ctrl+/ and types a search for "東京" into the
# search box, as a user would. Passes when the search reached the library state the program saved
# (the keys went through the real window and box); both screenshots are kept to be looked at
# (CJK glyphs, not boxes).
# Usage: window_categories.sh <vyx binary> [folder for the screenshots]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home categories
command -v xdotool > /dev/null || { echo "window_categories: xdotool is missing"; exit 1; }
"$here/../fixtures/make_catalog_album.sh" "$work/photos" > /dev/null || { echo "window_categories: fixtures failed"; exit 1; }
cp "$work/photos/garden_08.jpg" "$work/photos/東京タワー_09.jpg"

# Start-up script of this check: Japanese, the catalog album scanned, then the tags view.
window_script > "$work/script.js" <<SCRIPT
await config.setLanguage('ja');
    await ipc.invoke('set_xmp_import_settings', { importXmpSidecars: true });
    ipc.listen('index_finished', () => {
      config.main.sidebarIndex = 4;
      config.leftPanel.show = true;
    });
    $(js_open_album "$work/photos" "Catalog")
SCRIPT

export VYX_TEST_SCRIPT="$work/script.js"

# Time limits for a busy machine (the scan of nine pictures took over a minute at a load of 70),
# not deadlines of the program.
timeout 280 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  scanned() { find "$HOME" -name "*.db" -size +0 2>/dev/null | while read -r db; do
    sqlite3 -readonly "$db" "SELECT COUNT(*) FROM afiles" 2>/dev/null; done | grep -qx 9; }
  end=$((SECONDS + 200))
  until scanned || [ "$SECONDS" -ge "$end" ]; do sleep 1; kill -0 "$pid" 2>/dev/null || break; done
  sleep 8
  import -window root "$WORK/tags.png" 2>/dev/null
  win="$(xdotool search --onlyvisible --name Vyx 2>/dev/null | head -n1)"
  [ -n "$win" ] && xdotool windowactivate --sync "$win" 2>/dev/null
  xdotool mousemove 800 400 click 1
  sleep 1
  xdotool key ctrl+slash
  sleep 2
  xdotool type --delay 120 "東京"
  xdotool key Return
  end=$((SECONDS + 40))
  until grep -rqs "東京" "$HOME/.config" "$HOME/.local/share" || [ "$SECONDS" -ge "$end" ]; do sleep 1; done
  sleep 4
  import -window root "$WORK/search.png" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  for s in tags search; do [ -f "$work/$s.png" ] && cp "$work/$s.png" "$keep/window-categories-$s.png"; done
fi
if grep -rqs "東京" "$work/home/.config" "$work/home/.local/share"; then
  echo "window_categories: the search for 東京 reached the saved library state"
  exit 0
fi
echo "window_categories: the search never reached the saved state"
tail -n 20 "$work/out" 2>/dev/null
exit 1
