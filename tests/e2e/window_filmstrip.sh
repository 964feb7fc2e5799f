#!/usr/bin/env bash
# The filmstrip and the right panel in the real program (WebKitGTK) under Xvfb: a start-up script
# scans an album of four coloured photos, opens the filmstrip (the preview shows the focused
# photo beside the strip), steps once to the right, opens the info panel beside it, and a tile of
# the strip is pressed and moved 6 px with xdotool, which dims it as the drag starts.
# Usage: window_filmstrip.sh <vyx binary> [screenshot path]
set -uo pipefail
vyx="$1"
shot="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home filmstrip photos
for c in red green blue orange; do
  convert -size 640x427 "xc:$c" "$work/photos/$c.jpg" || { echo "window_filmstrip: fixtures failed"; exit 1; }
done

window_script > "$work/script.js" <<EOF2
const say = (t) => console.log('STRIP ' + t);
  try {
    const finished = new Promise((r) => ipc.listen('index_finished', (e) => r(e.payload)));
    config.main.sidebarIndex = 1;
    $(js_open_album "$work/photos" Colours)
    await Promise.race([finished, new Promise((_, no) => setTimeout(() => no(new Error('scan timed out')), 60000))]);
    await until(() => document.querySelectorAll('[data-testid="tile-image"]').length >= 4, 30000, 'the tiles');
    await sleep(2000);
    config.search.sortType = 3;
    config.search.sortOrder = 0;
    config.settings.grid.previewPosition = 1;
    config.settings.grid.viewMode = 'filmstrip';
    await until(() => document.querySelector('[data-testid="filmstrip-view"] [data-testid="media-viewer"][data-mode="1"]'), 30000, 'the filmstrip');
    await until(() => document.querySelectorAll('[data-testid="film-strip"] [data-testid="tile"]').length >= 4, 30000, 'the strip');
    document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-index="0"]').click();
    // The keys go to the content while it is the active pane (a click of the pointer makes it so).
    pinia._s.get('ui').setActivePane('content');
    await sleep(300);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight' }));
    await until(() => document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]')?.dataset.index === '1', 10000, 'the step');
    say('preview ' + document.querySelector('[data-testid="filmstrip-preview"] [data-testid="media-viewer"]').dataset.fileId +
      ' focused ' + document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]').dataset.index +
      ' ' + (document.querySelector('[data-testid="status-row"]')?.textContent.match(/[a-z]+\.jpg/)?.[0] ?? ''));
    document.querySelector('[data-testid="info-button"]').click();
    await until(() => document.querySelector('[data-testid="right-panel"][data-mode="info"]'), 10000, 'the info panel');
    say('panel info');
    const tile = document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-index="2"]');
    const b = tile.getBoundingClientRect();
    document.addEventListener('pointermove', () => {
      if (!window.__dimmed && document.querySelector('[data-testid="film-strip"] [data-dragged="true"]')) {
        window.__dimmed = true;
        say('dimmed ' + document.querySelectorAll('[data-dragged="true"]').length);
      }
    }, true);
    say('ready ' + Math.round(b.x + b.width / 2) + ' ' + Math.round(b.y + b.height / 2));
  } catch (e) {
    say('failure ' + e);
  }
EOF2

export OUT="$work/out" SHOT="$shot"
window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do grep -q -e "STRIP ready" -e "STRIP failure" "$OUT" 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  read -r _ _ tx ty < <(grep -o "STRIP ready .*" "$OUT" | head -n 1)
  if [ -n "${tx:-}" ]; then
    xdotool mousemove "$tx" "$ty"; sleep 0.3; xdotool mousedown 1; sleep 0.2
    for d in 2 4 6 8; do xdotool mousemove "$((tx + d))" "$ty"; sleep 0.15; done
    sleep 1
    [ -n "$SHOT" ] && mkdir -p "$(dirname "$SHOT")" && import -window root "$SHOT"
    xdotool mouseup 1
    sleep 0.5
  fi
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; true'
grep -E "STRIP " "$work/out"

expect 'STRIP preview [0-9]+ focused 1 green\.jpg'
expect 'STRIP panel info'
expect 'STRIP dimmed [1-9]'
if grep -q "STRIP failure" "$work/out"; then fail=1; fi
[ "$fail" -eq 0 ] && echo "window_filmstrip: 1 passed, 0 failed" || { tail -n 30 "$work/out"; echo "window_filmstrip: 0 passed, 1 failed"; }
exit "$fail"
