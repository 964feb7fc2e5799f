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

window_script "const wait = sleep;
    $(js_show_album 2)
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

window_index_album "$p" Trip 2

window_while "$work/share.js" share-done '
  sleep 1
  xclip -selection clipboard -t text/uri-list -o > "$WORK/uris" 2>&1
  [ -n "$SHOT" ] && import -window root "$SHOT" 2>/dev/null'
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
