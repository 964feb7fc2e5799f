#!/usr/bin/env bash
# The settings window of the real program (WebKitGTK) under Xvfb. Once the album's thumbnails are
# there, Ctrl+, pressed on the main window opens the settings as a second top-level window of
# 640 x 640; Tab walks its tabs to Advanced; "Change" opens the GTK folder chooser, where Ctrl+L
# and a typed path choose the new cache folder; the move runs to its end, the thumbnails are
# found in the new folder, and the main window's thumbnails are read from there.
# Usage: window_settings.sh <vyx binary> [screenshot folder]
set -uo pipefail
vyx="$1"
shots="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home settings photos cache
for i in 1 2 3 4; do
  convert -size 320x240 "xc:rgb($((i * 50)),90,$((250 - i * 40)))" "$work/photos/p$i.jpg" || { echo "window_settings: fixtures failed"; exit 1; }
done
[ -n "$shots" ] && mkdir -p "$shots"
export SHOTS="$shots" CACHE="$work/cache"

# The main window: the album scanned, its four thumbnails drawn, then the marker. After the
# move, a fresh read of every thumbnail through the thumb scheme, now served from the new folder.
main_js="$(window_script <<JS
$(js_open_album "$work/photos" Photos)
    await until(() => document.querySelectorAll('[data-testid="tile"] img').length === 4 &&
      [...document.querySelectorAll('[data-testid="tile"] img')].every((i) => i.complete && i.naturalWidth > 0), 60000, 'thumbnails');
    console.log('settings-album-ready');
    const moved = await (async () => {
      for (;;) {
        const loc = await ipc.invoke('get_thumbnail_cache_location');
        if (loc.custom) return loc;
        await sleep(300);
      }
    })();
    // The four files of the fresh library are 1 to 4; their thumbnails come through the scheme.
    const sizes = await Promise.all([1, 2, 3, 4].map((id) => fetch(ipc.urls.thumb + encodeURIComponent(library._libraryId) + '/' + id + '?size=512')
      .then((r) => (r.ok ? r.blob() : null)).then((b) => (b ? b.size : 0), () => 0)));
    console.log('settings-main-thumbs ' + moved.path + ' ' + sizes.join(','));
JS
)"

# The settings window: the tab shown after each change, "Change" once Advanced shows, Start once
# the move is ready, and the end of the move.
settings_js="$(cat <<'JS'
(function () {
  const ipc = window.__VYX_IPC__;
  if (!ipc || ipc.label !== 'settings') return;
  let tab = null, changed = false, started = false, done = false;
  const step = () => {
    const content = document.querySelector('[data-testid="settings-content"]');
    if (content && content.dataset.tab !== tab) {
      tab = content.dataset.tab;
      console.log('settings-tab ' + tab + ' ' + window.innerWidth + 'x' + window.innerHeight);
    }
    const change = document.querySelector('[data-testid="cache-change"]');
    if (tab === '6' && change && !changed) { changed = true; change.click(); }
    const status = document.querySelector('[data-testid="cache-move-status"]');
    const start = document.querySelector('[data-testid="cache-move-start"]');
    if (status && status.dataset.status === 'ready' && start && !start.disabled && !started) {
      started = true;
      console.log('settings-move-ready ' + document.querySelector('[data-testid="cache-move-target"]').textContent.trim());
      setTimeout(() => start.click(), 800);
    }
    if (started && !status && !done) {
      done = true;
      console.log('settings-moved ' + document.querySelector('[data-testid="cache-location"]').textContent.trim());
    }
    setTimeout(step, 100);
  };
  setTimeout(step, 300);
})();
JS
)"
printf '%s\n%s\n' "$main_js" "$settings_js" > "$work/script.js"

WINDOW_TIMEOUT=240 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  waitfor() { for _ in $(seq 1 "$2"); do grep -q -e "$1" -e "settings-failed" "$WORK/out" && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.2; done; return 1; }
  shot() { [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png" 2>/dev/null; true; }
  waitfor settings-album-ready 600 || { echo "window_settings: the album did not show"; kill "$pid"; exit 1; }
  main="$(xdotool search --name "^Vyx$" 2>/dev/null | head -n1)"
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers ctrl+comma
  settings=""
  for _ in $(seq 1 100); do settings="$(xdotool search --name "^Settings$" 2>/dev/null | head -n1)"; [ -n "$settings" ] && break; sleep 0.2; done
  [ -n "$settings" ] || { echo "window_settings: no settings window"; kill "$pid"; exit 1; }
  waitfor "settings-tab 0" 100
  echo "window_settings: settings window $(xdotool getwindowgeometry "$settings" | sed -n "s/.*Geometry: //p")"
  shot settings-window
  xdotool windowactivate --sync "$settings" 2>/dev/null || xdotool windowfocus --sync "$settings"
  for _ in 1 2 3 4 5 6; do xdotool key --clearmodifiers Tab; sleep 0.4; done
  dialog=""
  for _ in $(seq 1 100); do dialog="$(xdotool search --name "^Change cache location$" 2>/dev/null | head -n1)"; [ -n "$dialog" ] && break; sleep 0.2; done
  [ -n "$dialog" ] || { echo "window_settings: no folder chooser"; shot settings-no-chooser; kill "$pid"; exit 1; }
  sleep 1
  shot settings-folder-chooser
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool type --delay 20 "$CACHE"
  sleep 0.3
  xdotool key Return
  # A chooser that went into the folder instead takes it with its Open button.
  sleep 1
  if xdotool search --name "^Change cache location$" >/dev/null 2>&1; then xdotool key --clearmodifiers alt+o; fi
  waitfor settings-move-ready 100 && shot settings-move-dialog
  waitfor settings-main-thumbs 300
  shot settings-after-move
  kill "$pid"; wait "$pid" 2>/dev/null; true' | tee "$work/log"

out="$work/out"
expect "^window_settings: settings window 640x640" "$work/log"
expect "settings-tab 2 "
expect "settings-tab 6 "
expect "settings-move-ready $work/cache"
expect "settings-moved $work/cache"
expect "settings-main-thumbs $work/cache[^ ]* [1-9][0-9]*,[1-9][0-9]*,[1-9][0-9]*,[1-9][0-9]*$"
moved="$(find "$work/cache" -type f | wc -l)"
[ "$moved" -ge 4 ] || { echo "window_settings: $moved files in the new cache folder"; fail=1; }
grep -E "^window_settings|settings-|CONSOLE (ERROR|WARN)" "$out" | grep -v vision_model | head -30
if [ "$fail" -ne 0 ]; then echo "--- program output"; tail -40 "$out"; exit 1; fi
echo "window_settings: passed"
