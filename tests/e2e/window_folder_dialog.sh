#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb: "Add album" on the welcome page opens the GTK folder
# chooser, which starts in the user's Pictures folder; the name of a folder there typed after
# Ctrl+L, then Enter, shows that folder, a second Enter selects it, and the album editor's OK adds
# that folder as an album (read back from the library database).
# Usage: window_folder_dialog.sh <vyx binary> [screenshot.png of the dialog to keep]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
. "$here/window_lib.sh"
window_home folder-dialog home/Pictures/Trip home/Elsewhere
home="$work/home"
# The Pictures folder as the desktop names it (GLib reads user-dirs.dirs).
echo 'XDG_PICTURES_DIR="$HOME/Pictures"' > "$home/.config/user-dirs.dirs"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert)"
"$convert_bin" -size 64x48 xc:'#4080c0' "$home/Pictures/Trip/one.png"

cat > "$work/script.js" <<'EOF'
// Start-up script of this test: "Add album" once the welcome page is there, OK once the editor
// shows the chosen folder.
(function () {
  const step = () => {
    const add = document.querySelector('[data-testid="welcome-add-album"]');
    if (add && !window.__addClicked) { window.__addClicked = true; add.click(); }
    const ok = document.querySelector('[data-testid="album-edit-ok"]');
    const folder = document.querySelector('[data-testid="album-edit-folder"]');
    if (ok && folder && folder.textContent.trim().endsWith('/Trip') && !ok.disabled && !window.__okClicked) {
      window.__okClicked = true;
      ok.click();
    }
    setTimeout(step, 200);
  };
  setTimeout(step, 300);
})();
EOF

export KEEP="$keep"
WINDOW_TIMEOUT=150 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  # A name, not a path: it is found only in the folder the chooser started in.
  if ! window_choose_folder "Select folder" Trip 60 "$KEEP"; then
    echo "window_folder_dialog: no folder dialog appeared"; kill "$pid"; cat "$WORK/out"; exit 1
  fi
  db=""
  for _ in $(seq 1 150); do
    db="$(find "$HOME/.local/share" -name "*.db" 2>/dev/null | head -n1)"
    if [ -n "$db" ] && [ "$(sqlite3 -readonly "$db" "SELECT path FROM albums" 2>/dev/null)" = "$HOME/Pictures/Trip" ]; then
      echo "window_folder_dialog: album added: $HOME/Pictures/Trip"
      kill "$pid"; wait "$pid" 2>/dev/null
      exit 0
    fi
    sleep 0.2
  done
  echo "window_folder_dialog: no album of $HOME/Pictures/Trip; albums: $(sqlite3 -readonly "$db" "SELECT path FROM albums" 2>&1)"
  [ -n "$KEEP" ] && import -window root "${KEEP%.png}-end.png" 2>/dev/null
  kill "$pid"
  exit 1
'
