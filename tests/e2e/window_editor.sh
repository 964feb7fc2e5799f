#!/usr/bin/env bash
# The image editor in the real program (WebKitGTK) under Xvfb. A first run indexes an album of one
# photo; in the second, Ctrl+E on its tile opens the editor as a second top-level window of
# 1100 x 700. There the histogram draws the original from the media server (no tainted canvas, no
# refused fetch), crop mode starts, and xdotool drags the box's corner and presses Enter (the crop
# is applied); "Copy image" puts the edit on the clipboard, which xclip reads from outside as a PNG
# of the crop's size; a second Enter saves it as a new file, which the main window announces.
# Usage: window_editor.sh <vyx binary> [screenshot-prefix]
set -uo pipefail
vyx="$1"
shots="${2:-}"
[ -n "$shots" ] && mkdir -p "$(dirname "$shots")"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home editor photos
p="$work/photos"
convert -size 1200x800 plasma:fractal -seed 3 "$p/IMG_5.jpg" || { echo "window_editor: fixtures failed"; exit 1; }
export SHOTS="$shots" PHOTOS="$p"

# The main window: the album shown, the photo focused, Ctrl+E; then the save's toast.
window_script "$(js_show_album 1)
    await sleep(1000);
    const tile = document.querySelector('[data-testid=\"tile\"]');
    const r = tile.getBoundingClientRect();
    for (const type of ['mousedown', 'click']) tile.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.x + 10, clientY: r.y + 10, button: 0 }));
    await sleep(400);
    for (let i = 0; i < 5; i++) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', code: 'KeyE', ctrlKey: true, bubbles: true }));
      window.dispatchEvent(new KeyboardEvent('keyup', { key: 'e', code: 'KeyE', ctrlKey: true, bubbles: true }));
      await sleep(3000);
      const labels = await ipc.invoke('plugin:window|get_all_windows');
      if (labels.includes('imageeditor')) break;
    }
    console.log('editor-windows ' + (await ipc.invoke('plugin:window|get_all_windows')).join(','));
    await until(() => document.body.textContent.includes('Saved as a new image'), 90000, 'save toast');
    console.log('editor-saved');" > "$work/main.js"

# The editor window: the histogram of the original, save as new, crop mode; the corner's place on
# the page for xdotool; after the crop is applied, Copy image.
{
  cat <<'JS'
(function () {
  const ipc = window.__VYX_IPC__;
  if (!ipc || ipc.label !== 'imageeditor') return;
JS
  js_sleep_until
  cat <<'JS'
  const q = (s) => document.querySelector(s);
  const go = async () => {
    if (window.__started) return;
    window.__started = true;
    try {
      await until(() => q('[data-testid="editor-canvas"][data-loaded="true"]'), 30000, 'picture');
      q('[data-testid="editor-tab-adjust"]').click();
      await until(() => q('[data-testid="histogram"][data-ready="true"]'), 30000, 'histogram');
      console.log('editor-histogram ready');
      await sleep(800);
      console.log('editor-shot adjust');
      await sleep(1500);
      q('[data-testid="editor-tab-edit"]').click();
      await sleep(300);
      q('[data-testid="save-as-new"]').click();
      q('[data-testid="crop-start"]').click();
      const h = await until(() => q('[data-handle="se"]'), 5000, 'handle');
      await sleep(800);
      const r = h.getBoundingClientRect();
      console.log(`editor-handle ${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)} ${window.innerWidth} ${window.innerHeight}`);
      await until(() => !q('[data-testid="crop-box"]'), 60000, 'crop applied');
      console.log(`editor-crop ${q('[data-testid="resize-width"]').value} ${q('[data-testid="resize-height"]').value}`);
      q('[data-testid="editor-copy"]').click();
      await until(() => document.body.textContent.includes('Copied 1 item'), 20000, 'copy toast');
      console.log('editor-copied');
    } catch (e) {
      console.log('editor-failed ' + e);
    }
  };
  const start = () => setTimeout(go, 500);
  if (document.readyState === 'complete') start(); else window.addEventListener('load', start);
})();
JS
} >> "$work/main.js"

window_index_album "$p" Trip 1

window_xvfb "$work/main.js" '
  out="$WORK/out"
  "$VYX_BIN" > "$out" 2>&1 &
  pid=$!
  wait_for() { for i in $(seq 1 "$2"); do grep -q -e "$1" -e editor-failed "$out" && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 1; done; return 1; }
  wait_for "editor-shot adjust" 90 && [ -n "$SHOTS" ] && import -window root "$SHOTS-adjust.png" 2>/dev/null
  if wait_for editor-handle 60 && ! grep -q editor-failed "$out"; then
    wid="$(xdotool search --onlyvisible --name "Edit" | tail -n 1)"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "editor-geometry $WIDTH $HEIGHT" >> "$WORK/driver"
    xdotool search --onlyvisible --name "." | while read -r w; do xdotool getwindowname "$w"; done >> "$WORK/toplevels" 2>/dev/null
    read -r hx hy _ < <(sed -n "s/.*editor-handle \([0-9]*\) \([0-9]*\).*/\1 \2/p" "$out" | tail -n 1)
    xdotool mousemove $((X + hx)) $((Y + hy)); sleep 0.3
    xdotool mousedown 1; sleep 0.2
    for s in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove $((X + hx - s * 20)) $((Y + hy - s * 12)); sleep 0.05; done
    [ -n "$SHOTS" ] && import -window root "$SHOTS-crop.png" 2>/dev/null
    xdotool mouseup 1; sleep 0.5
    xdotool key Return
    if wait_for editor-copied 30; then
      sleep 0.5
      xclip -selection clipboard -t image/png -o > "$WORK/clip.png" 2>/dev/null
      xdotool mousemove $((X + 200)) $((Y + 300)); sleep 0.2
      xdotool key Return
      wait_for editor-saved 60
      [ -n "$SHOTS" ] && import -window root "$SHOTS-saved.png" 2>/dev/null
    fi
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
out="$work/out"
[ -n "$shots" ] && cp "$out" "$shots-out.log"
grep -o "editor-[a-z]* .*" "$out" | sed "s/^/window_editor: /"
cat "$work/driver" 2>/dev/null | sed "s/^/window_editor: /"
expect "editor-windows main,imageeditor|editor-windows imageeditor,main"
expect "editor-histogram ready"
expect "editor-geometry 1100 700" "$work/driver"
expect "editor-copied"
expect "editor-saved"
if grep -q -i -E "tainted|SecurityError|Failed to fetch histogram source|Failed to decode histogram source|Not allowed to request resource|access control" "$out"; then
  echo "window_editor: the histogram could not read its source"; grep -i -E "tainted|SecurityError|histogram source|access control" "$out" | head -5; fail=1
fi
crop="$(sed -n 's/.*editor-crop \([0-9]*\) \([0-9]*\).*/\1 \2/p' "$out" | tail -n 1)"
[ -n "$crop" ] && [ "$crop" != "1200 800" ] || { echo "window_editor: the drag did not change the crop ($crop)"; fail=1; }
clip="$(identify -format '%m %w %h' "$work/clip.png" 2>/dev/null)"
[ "$clip" = "PNG $crop" ] || { echo "window_editor: the clipboard holds '$clip', not a PNG of $crop"; fail=1; }
saved="$(identify -format '%m %w %h' "$p/IMG_5_1.jpg" 2>/dev/null)"
[ "$saved" = "JPEG $crop" ] || { echo "window_editor: IMG_5_1.jpg is '$saved', not a JPEG of $crop"; fail=1; }
[ "$fail" = 0 ] || { tail -n 40 "$out"; exit 1; }
exit 0
