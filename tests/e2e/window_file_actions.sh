#!/usr/bin/env bash
# The file actions in the real program (WebKitGTK) under Xvfb: two photos of an album are
# selected and "Move to folder..." from their menu opens the GTK folder chooser; the folder's
# path typed after Ctrl+L, then Enter, moves both files there on disk and in the library.
# Usage: window_file_actions.sh <vyx binary> [screenshot.png of the chooser to keep]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
. "$here/window_lib.sh"
window_home actions photos/Dest
p="$work/photos"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert)"
"$convert_bin" -size 64x48 xc:'#4080c0' "$p/one.jpg"
"$convert_bin" -size 64x48 xc:'#c08040' "$p/two.jpg"

# Start-up script: the album, both tiles selected, then the menu's "Move to folder...".
window_script > "$work/script.js" <<EOF
const wait = sleep;
    $(js_open_album "$p" Trip)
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
EOF

export KEEP="$keep" P="$p"
WINDOW_TIMEOUT=200 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  if ! window_choose_folder "Move to folder" "$P/Dest/" 120 "$KEEP"; then
    echo "window_file_actions: no folder chooser appeared"; kill "$pid"; tail -n 30 "$WORK/out"; exit 1
  fi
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
