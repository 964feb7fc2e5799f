#!/usr/bin/env bash
# The collage window of the real program (WebKitGTK) under Xvfb. A start-up script selects the
# three photos of an album and runs "Create collage..." from the selection menu; the montage
# window opens at the main window's size and place. Its Print opens GTK's print dialog, where
# "Print to File" writes a PDF (one A4 landscape page, read by pdfinfo);
# its Save dialog's "Browse…" opens the GTK folder chooser, where Ctrl+L and a typed path choose
# the folder, and the collage is written there.
# Usage: window_montage.sh <vyx binary> [folder for screenshots]
set -uo pipefail
vyx="$1"
shots="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home montage photos out
p="$work/photos"
for c in '#d02020:A' '#20a040:B' '#2050d0:C'; do
  convert -size 640x480 "xc:${c%%:*}" "$p/${c##*:}.jpg" || { echo "window_montage: fixtures failed"; exit 1; }
done
[ -n "$shots" ] && mkdir -p "$shots"
export SHOTS="$shots" OUTDIR="$work/out"

# One script for both windows: the main one selects and opens the collage, the montage window
# prints and saves when the driver below has set the dialogs up.
cat > "$work/script.js" <<JS
(function () {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms, what) => {
    const end = Date.now() + ms;
    for (;;) { const v = test(); if (v) return v; if (Date.now() > end) throw new Error(what + ' timed out'); await sleep(100); }
  };
  const bridge = () => window.__VYX_IPC__;
  const inMain = async () => {
    const ipc = window.__VYX_IPC__;
    const app = document.querySelector('#app')?.__vue_app__;
    const library = app?.config.globalProperties.\$pinia?._s.get('libraryStore');
    await until(() => library && library._initialized, 90000, 'library');
    $(js_open_album "$p" Trip)
    await until(() => document.querySelectorAll('[data-testid="tile-image"]').length === 3, 60000, 'tiles');
    await sleep(1000);
    console.log('montage-main ' + [window.screenX, window.screenY, window.innerWidth, window.innerHeight].join(' '));
    const tile = document.querySelector('[data-index="0"]');
    const at = (el, type, o = {}) => {
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.x + 10, clientY: r.y + 10, ...o }));
    };
    at(tile, 'mousedown');
    at(tile, 'click');
    await sleep(300);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true }));
    await until(() => document.querySelector('[data-testid="selection-count"]')?.textContent.includes('3'), 10000, 'selection');
    at(tile, 'contextmenu', { button: 2 });
    const item = await until(() => document.querySelector('[data-context-menu] [data-menu-id="create-montage"]'), 10000, 'menu');
    item.click();
    // After its save the montage window is closed by this one.
    await sleep(3000);
    for (let i = 0; i < 600 && (await ipc.invoke('plugin:window|get_all_windows')).includes('montage'); i++) await sleep(200);
    console.log('montage-closed ' + (await ipc.invoke('plugin:window|get_all_windows')).join(','));
  };
  const inMontage = async () => {
    await until(() => document.querySelectorAll('[data-montage-frame]').length === 3, 30000, 'frames');
    await sleep(1000);
    console.log('montage-opened ' + [window.screenX, window.screenY, window.innerWidth, window.innerHeight].join(' '));
    document.querySelector('[data-testid="montage-print"]').click();
    // The print dialog is the driver's; the button comes back once printing has ended.
    await sleep(1500);
    await until(() => !document.querySelector('[data-testid="montage-print"]').disabled, 120000, 'printing');
    console.log('montage-printed');
    document.querySelector('[data-testid="montage-save"]').click();
    const name = await until(() => /^montage_\d+$/.test(document.querySelector('[data-testid="montage-save-name"]')?.value ?? '') && document.querySelector('[data-testid="montage-save-name"]'), 10000, 'save dialog');
    console.log('montage-save-dialog ' + name.value);
    document.querySelector('[data-testid="montage-save-browse"]').click();
    const folder = await until(() => document.querySelector('[data-testid="montage-save-folder"]')?.value === '$work/out' && document.querySelector('[data-testid="montage-save-folder"]'), 60000, 'chosen folder');
    console.log('montage-folder ' + folder.value);
    document.querySelector('[data-testid="montage-save-ok"]').click();
  };
  const go = () => {
    const label = bridge()?.label;
    const run = label === 'main' ? inMain : label === 'montage' ? inMontage : null;
    if (!run) return setTimeout(go, 200);
    run().catch((e) => console.log('montage-failed ' + label + ' ' + e));
  };
  setTimeout(go, 300);
})();
JS

window_xvfb "$work/script.js" '
  out="$WORK/out.log"
  # GTK prints to a file of the working folder ("output.pdf") by default.
  cd "$WORK"
  "$VYX_BIN" > "$out" 2>&1 &
  pid=$!
  shot() { [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png" 2>/dev/null; true; }
  wait_for() { for i in $(seq 1 "${2:-600}"); do grep -q -e "$1" -e montage-failed "$out" && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.2; done; return 1; }
  wait_window() { local w=""; for i in $(seq 1 200); do w="$(xdotool search --name "$1" 2>/dev/null | tail -n1)"; [ -n "$w" ] && { echo "$w"; return 0; }; sleep 0.2; done; return 1; }
  wait_for montage-opened || { echo "window_montage: the montage window did not open"; tail -n 30 "$out"; kill "$pid"; exit 1; }
  shot montage-window
  mw="$(xdotool search --name "^Montage$" | head -n1)"
  [ -n "$mw" ] && xdotool getwindowgeometry "$mw" | sed "s/^/window_montage: montage /"
  # Print: GTK print dialog, "Print to File" (the only printer without a print server) as PDF.
  pd="$(wait_window "^Print$")" || { echo "window_montage: no print dialog"; shot print-missing; kill "$pid"; exit 1; }
  sleep 1.5
  shot print-dialog
  xdotool windowactivate --sync "$pd" 2>/dev/null || xdotool windowfocus --sync "$pd"
  # The printer list'"'"'s first row, "Print to File", then the dialog'"'"'s Print.
  xdotool mousemove --window "$pd" 83 85 click 1
  sleep 1
  shot print-to-file
  xdotool key --clearmodifiers alt+p
  wait_for montage-printed || { echo "window_montage: printing did not end"; shot print-stuck; tail -n 20 "$out"; kill "$pid"; exit 1; }
  # Save: "Browse…" opens the folder chooser; Ctrl+L and the path choose the folder.
  fd="$(wait_window "^Save collage$")" || { echo "window_montage: no folder chooser"; shot chooser-missing; kill "$pid"; exit 1; }
  sleep 1
  shot folder-chooser
  xdotool windowactivate --sync "$fd" 2>/dev/null || xdotool windowfocus --sync "$fd"
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool type --delay 20 "$OUTDIR"
  sleep 0.3
  # The first Return opens the typed folder, the second chooses it.
  xdotool key Return
  sleep 0.8
  xdotool key Return
  wait_for montage-closed 900
  shot saved
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
out="$work/out.log"
grep -o "montage-[a-z-]* .*" "$out" | sed "s/^/window_montage: /"
fail=0
grep -q "montage-failed" "$out" && fail=1
main="$(sed -n 's/.*montage-main \([-0-9 ]*\).*/\1/p' "$out" | head -n1)"
opened="$(sed -n 's/.*montage-opened \([-0-9 ]*\).*/\1/p' "$out" | head -n1)"
[ -n "$main" ] && [ "$main" = "$opened" ] || { echo "window_montage: the montage window ($opened) is not at the main window's place and size ($main)"; fail=1; }
grep -q "montage-closed main$" "$out" || { echo "window_montage: the montage window stayed open after its save"; fail=1; }
saved="$work/out/montage_1.jpg"
if [ -f "$saved" ]; then
  echo "window_montage: saved $(identify -format '%w x %h' "$saved")"
else
  echo "window_montage: no $saved"; fail=1
fi
pdf="$(find "$work" -maxdepth 1 -name '*.pdf' 2>/dev/null | head -n1)"
if [ -n "$pdf" ]; then
  pages="$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')"
  size="$(pdfinfo "$pdf" | sed -n 's/^Page size: *//p')"
  echo "window_montage: $pdf: $pages page(s), $size"
  [ "$pages" = 1 ] || fail=1
  case "$size" in 841.89*595.276*|842*595*) ;; *) echo "window_montage: not A4 landscape"; fail=1 ;; esac
  # The page must show the collage: each of the three photos' hues on at least 2 % of it (a blank
  # page, or one of a single colour, fails).
  pdftoppm -r 30 -png "$pdf" "$work/page"
  page="$(ls "$work"/page*.png 2>/dev/null | head -n1)"
  [ -n "$shots" ] && cp "$work"/page*.png "$shots/" 2>/dev/null
  hues="$(convert "$page" -depth 8 ppm:- 2>/dev/null | python3 -c '
import colorsys, sys
data = sys.stdin.buffer.read()
parts, pos = [], 0
while len(parts) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    parts.append(data[pos:end]); pos = end
pix = data[pos + 1:]
n = len(pix) // 3
found = {0: 0, 135: 0, 224: 0}
for i in range(0, n * 3, 3):
    h, s, v = colorsys.rgb_to_hsv(pix[i] / 255, pix[i + 1] / 255, pix[i + 2] / 255)
    if s < 0.5 or v < 0.3: continue
    for want in found:
        if min(abs(h * 360 - want), 360 - abs(h * 360 - want)) <= 10: found[want] += 1
print(" ".join("%d:%.1f" % (k, 100.0 * c / max(n, 1)) for k, c in found.items()))
')"
  echo "window_montage: the printed page, hue:percent of the page $hues"
  for h in $hues; do
    awk -v p="${h#*:}" 'BEGIN { exit !(p >= 2) }' || { echo "window_montage: the printed page lacks the photo of hue ${h%%:*}"; fail=1; }
  done
  [ -n "$hues" ] || { echo "window_montage: the printed page could not be read"; fail=1; }
else
  echo "window_montage: no PDF printed"; fail=1
fi
[ "$fail" = 0 ] || { tail -n 40 "$out"; exit 1; }
exit 0
