#!/usr/bin/env bash
# The interface's own copy and wallpaper in the real program (WebKitGTK) under Xvfb. A first run
# indexes an album of two photos; in the second, a start-up script acts as the user would: a
# click on the first photo's tile, Ctrl+C, then its menu's "Set as" > "Set as desktop wallpaper"
# (GNOME's settings, in the keyfile back end of the test's home). From outside the program,
# xclip reads text/uri-list while Vyx still runs, and gsettings reads picture-uri back.
# Usage: window_share_actions.sh <vyx binary> [screenshot.png]
set -uo pipefail
vyx="$1"
shot="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home share photos
p="$work/photos"
convert -size 640x480 xc:'#c83c1e' "$p/A.JPG" && convert -size 320x240 gradient:green-yellow "$p/B.JPG" ||
  { echo "window_share_actions: fixtures failed"; exit 1; }
export SHOT="$shot" \
  GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME

tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
window_script "$(js_open_album "$p" Trip)
    while ($tiles < 2) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1500));
    console.log('share-indexed');" > "$work/index.js"
window_script "const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    await wait(2500);
    const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    library.album.activateTick = (library.album.activateTick || 0) + 1;
    while ($tiles < 2) await wait(250);
    await wait(1000);
    const tile = [...document.querySelectorAll('[data-testid=\"tile\"]')].find((t) => t.textContent.includes('A.JPG'));
    const at = (el, type) => {
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.x + 10, clientY: r.y + 10, button: type === 'contextmenu' ? 2 : 0 }));
    };
    at(tile, 'mousedown');
    at(tile, 'click');
    await wait(400);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', code: 'KeyC', ctrlKey: true, bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'c', code: 'KeyC', ctrlKey: true, bubbles: true }));
    await wait(1500);
    console.log('share-toasts ' + [...document.querySelectorAll('[role=\"status\"].alert')].map((t) => t.textContent.trim()).join(' | '));
    at(tile, 'contextmenu');
    await wait(400);
    document.querySelector('[data-context-menu] [data-menu-id=\"set-as\"]').dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
    await wait(600);
    document.querySelector('[data-context-menu] [data-menu-id=\"set-desktop-wallpaper\"]').click();
    await wait(1500);
    console.log('share-done ' + [...document.querySelectorAll('[role=\"status\"].alert')].map((t) => t.textContent.trim()).join(' | '));" > "$work/share.js"

window_run "$work/index.js" share-indexed "$work/out1"
grep -q share-indexed "$work/out1" || { echo "window_share_actions: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }

window_xvfb "$work/share.js" '
  out="$WORK/out2"
  "$VYX_BIN" > "$out" 2>&1 &
  pid=$!
  for i in $(seq 1 120); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e "share-done" -e share-failed "$out" && break; done
  sleep 1
  xclip -selection clipboard -t text/uri-list -o > "$WORK/uris" 2>&1
  [ -n "$SHOT" ] && import -window root "$SHOT" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
out="$work/out2"
grep -o "share-[a-z]* .*" "$out" | sed "s/^/window_share_actions: /"
fail=0
uris="$(tr -d '\r' < "$work/uris" | tr '\n' ' ' | sed 's/ *$//')"
[ "$uris" = "file://$p/A.JPG" ] || { echo "window_share_actions: text/uri-list: $uris"; fail=1; }
wallpaper="$(gsettings get org.gnome.desktop.background picture-uri)"
echo "window_share_actions: picture-uri $wallpaper"
[ "$wallpaper" = "'file://$p/A.JPG'" ] || { echo "window_share_actions: the wallpaper is not the first photo"; fail=1; }
[ "$fail" = 0 ] || { tail -n 30 "$out"; exit 1; }
exit 0
