#!/usr/bin/env bash
# The viewer window in the real program (WebKitGTK) under Xvfb: a start-up script adds an album of
# three flat-coloured photos (green, blue, red), scans it and opens the viewer window on the green
# one, as "View in new window" does. Then
#  - xwininfo lists two windows of the program, and the viewer's picture has the green hue;
#  - F11 (xdotool) makes is_fullscreen true and the window as large as the screen, F11 again
#    makes it the size it had;
#  - Escape closes the viewer, and the main window stays.
# GTK asks the window manager for full screen, and a bare Xvfb has none: the check runs under
# openbox (a test-only package of scripts/apt-packages.txt).
# Usage: window_viewer.sh <vyx binary> [screenshot.png to keep]
set -uo pipefail
vyx="$1"
keep="${2:-}"
command -v xdotool > /dev/null || { echo "window_viewer: xdotool is missing"; exit 1; }
command -v openbox > /dev/null || { echo "window_viewer: openbox is missing (scripts/apt-packages.txt)"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-viewer-XXXXXX")"
# The program's GPU helper may still write its shader cache for a moment after the window closes.
trap 'sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/photos"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert)"
for c in "a-green:hsl(120,100%,50%)" "b-blue:hsl(240,100%,50%)" "c-red:hsl(0,100%,50%)"; do
  "$convert_bin" -size 800x600 "xc:${c#*:}" "$work/photos/${c%%:*}.jpg" || { echo "window_viewer: fixtures failed"; exit 1; }
done

cat > "$work/script.js" <<EOF
// Start-up script of this test, in both windows: "VIEWER ..." lines on the console.
(() => {
  const ipc = window.__VYX_IPC__;
  if (!ipc) return;
  const say = (t) => console.log('VIEWER ' + t);
  const hueOf = (R, G, B) => {
    const max = Math.max(R, G, B), min = Math.min(R, G, B), d = max - min;
    return d === 0 ? 0 : max === R ? (60 * ((G - B) / d) + 360) % 360 : max === G ? 60 * ((B - R) / d) + 120 : 60 * ((R - G) / d) + 240;
  };
  if (ipc.label === 'main') {
    (async () => {
      try {
        const finished = new Promise((r) => ipc.listen('index_finished', (e) => r(e.payload)));
        const album = await ipc.invoke('add_album', {
          folderPath: '$work/photos', name: 'Colours', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
        });
        await ipc.invoke('index_album', { albumId: album.id, thumbnailSize: 256, rawDisplayOptions: {}, groupRawJpegPairs: false });
        await finished;
        const files = await ipc.invoke('get_files_by_ids', { fileIds: [1, 2, 3] });
        const green = files.find((f) => f.name === 'a-green.jpg');
        const blue = files.find((f) => f.name === 'b-blue.jpg');
        const q = 'fileId=' + green.id + '&fileIndex=0&fileCount=3&rightFileId=0&rightFileIndex=-1&forceSplitCount=0&compareFileCount=0&compareMode=0' +
          '&nextFilePath=' + encodeURIComponent(blue.file_path);
        await ipc.invoke('plugin:webview|create_webview_window', { options: {
          label: 'imageviewer', url: '/image-viewer?' + q, title: 'Image Viewer', width: 1200, height: 800, minWidth: 800, minHeight: 600,
          resizable: true, zoomHotkeysEnabled: true, visible: false, transparent: true, decorations: false,
        } });
        say('opened');
        let seen = '';
        setInterval(async () => {
          const labels = (await ipc.invoke('plugin:window|get_all_windows')).join(',');
          if (labels !== seen) say('windows ' + (seen = labels));
        }, 300);
      } catch (e) {
        say('failure ' + e);
      }
    })();
    return;
  }
  if (ipc.label !== 'imageviewer') return;
  (async () => {
    try {
      let hue = null;
      for (let i = 0; i < 200 && hue === null; i++) {
        await new Promise((r) => setTimeout(r, 150));
        const img = document.querySelector('[data-testid="viewer-pane-left"] [data-testid="viewer-image-current"]');
        if (!img || !img.complete || !img.naturalWidth) continue;
        const bitmap = await createImageBitmap(await (await fetch(img.src)).blob());
        const c = document.createElement('canvas');
        c.width = bitmap.width; c.height = bitmap.height;
        const g = c.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const [R, G, B] = g.getImageData(c.width >> 2, c.height >> 2, 1, 1).data;
        hue = Math.round(hueOf(R, G, B));
      }
      say('hue ' + hue);
      let seen = '';
      setInterval(async () => {
        const fs = await ipc.invoke('plugin:window|is_fullscreen', { label: 'imageviewer' });
        const size = await ipc.invoke('plugin:window|inner_size', { label: 'imageviewer' });
        const now = 'state fullscreen=' + fs + ' size=' + size.width + 'x' + size.height;
        if (now !== seen) say(seen = now);
      }, 200);
    } catch (e) {
      say('failure ' + e);
    }
  })();
})();
EOF

cat > "$work/drive.sh" <<'EOF'
# Inside the X server: a window manager, the program in the background, the keys from here.
openbox > "$WORK/openbox.log" 2>&1 &
wm=$!
sleep 0.5
"$VYX_BIN" > "$OUT" 2>&1 &
pid=$!
wait_for() {  # wait_for REGEX SECONDS
  for _ in $(seq 1 $(( $2 * 5 ))); do grep -q -E -- "$1" "$OUT" && return 0; sleep 0.2; done
  return 1
}
press() {  # press KEY in the viewer window
  local win
  win="$(xdotool search --onlyvisible --name 'Image Viewer' 2>/dev/null | head -n1)"
  [ -n "$win" ] && xdotool windowactivate --sync "$win" 2>/dev/null
  sleep 0.3
  xdotool key "$1"
}
if wait_for 'VIEWER hue' 90 && wait_for 'VIEWER state fullscreen=false' 20; then
  sleep 1
  xwininfo -root -tree > "$WORK/tree"
  import -window root "$WORK/viewer.png" 2>/dev/null
  press F11
  wait_for 'VIEWER state fullscreen=true' 20
  sleep 0.5
  import -window root "$WORK/fullscreen.png" 2>/dev/null
  press F11
  wait_for 'VIEWER state fullscreen=false size=.*' 20
  sleep 1
  press Escape
  wait_for 'VIEWER windows main$' 20
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
kill "$wm" 2>/dev/null
exit 0
EOF

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" OUT="$work/out" WORK="$work" VYX_TEST_SCRIPT="$work/script.js"
timeout 200 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash "$work/drive.sh"
grep -E "VIEWER " "$work/out"

fail=0
expect() {
  if ! grep -q -E -- "$1" "$work/out"; then echo "MISSING: $1"; fail=1; fi
}
expect 'VIEWER windows main,imageviewer$'
# Green: hue 120.
if ! grep -q -E 'VIEWER hue 1(1[7-9]|2[0-3])$' "$work/out"; then echo "the viewer's picture is not green: $(grep 'VIEWER hue' "$work/out")"; fail=1; fi
expect 'VIEWER state fullscreen=true size=1280x800$'
# Back from full screen at the size it had before.
before="$(grep -m1 -o -E 'VIEWER state fullscreen=false size=[0-9]+x[0-9]+' "$work/out" | sed 's/.*size=//')"
after="$(grep -E 'VIEWER state fullscreen=false size=' "$work/out" | tail -n1 | sed 's/.*size=//')"
if [ -z "$before" ] || [ "$before" != "$after" ] || [ "$before" = "1280x800" ]; then echo "the size after full screen: $before, then $after"; fail=1; fi
expect 'VIEWER windows main$'
# Two windows of the program on the display while the viewer was open.
windows="$(grep -c -E '"(Vyx|Image Viewer)"' "$work/tree" 2>/dev/null || echo 0)"
if [ "$windows" -lt 2 ]; then echo "xwininfo shows $windows windows of the program"; cat "$work/tree" 2>/dev/null | head -20; fail=1; fi
if grep -q "VIEWER failure" "$work/out"; then fail=1; fi
if [ -n "$keep" ] && [ -f "$work/viewer.png" ]; then
  mkdir -p "$(dirname "$keep")"
  cp "$work/viewer.png" "$keep"
  [ -f "$work/fullscreen.png" ] && cp "$work/fullscreen.png" "${keep%.png}-fullscreen.png"
fi
[ "$fail" -eq 0 ] && echo "window_viewer: 1 passed, 0 failed" || { tail -n 30 "$work/out"; echo "window_viewer: 0 passed, 1 failed"; }
exit "$fail"
