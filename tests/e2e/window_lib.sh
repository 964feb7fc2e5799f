# What the checks of the real window (window_*.sh) share, sourced by them: a temporary home, the
# frame of a start-up script, the album a check adds first, a run of the program under Xvfb until
# a marker, and the tile server. `window_home` comes first: the rest use what it sets.
window_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# window_home NAME [FOLDER...]: $work, a fresh temporary folder removed at exit (after the PIDs
# put in $window_pids are stopped), a home below it with its XDG folders, and each FOLDER below
# $work. Exports HOME, the XDG variables and VYX_BIN (from $vyx), so the program and the tools it
# starts see only this home.
window_home() {
  window_name="$1"
  shift
  work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-$window_name-XXXXXX")"
  window_pids=""
  trap window_cleanup EXIT
  mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"
  local d
  for d in "$@"; do mkdir -p "$work/$d"; done
  export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" WORK="$work"
}

window_cleanup() {
  local p
  for p in $window_pids; do kill "$p" 2>/dev/null; done
  # The program's last writes (its configuration on exit) may still be landing in the home.
  sleep 1
  rm -rf "$work" 2>/dev/null || rm -rf "$work"
}

# js_sleep_until: the definitions of `sleep(ms)` and `until(test, ms, what)` of window_script, for
# a script of another window.
js_sleep_until() {
  cat <<'JS'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test, ms, what) => {
      const end = Date.now() + ms;
      for (;;) {
        const v = test();
        if (v) return v;
        if (Date.now() > end) throw new Error(what + ' timed out');
        await sleep(100);
      }
    };
JS
}

# window_script [BODY]: a start-up script that waits until the library store is ready and then runs
# BODY once (without BODY, what stdin holds: a here-document needs no quotes escaped), with `ipc`,
# `pinia`, `library` and `config` in scope, `sleep(ms)`, and `until(test, ms, what)`, which answers
# what `test` returns once that is true and throws "<what> timed out" after `ms`. An exception
# prints "NAME-failed <error>" (NAME given to window_home), which window_run also stops at.
window_script() {
  local body
  if [ $# -gt 0 ]; then body="$1"; else body="$(cat)"; fi
  cat <<JS
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    const config = pinia && pinia._s.get('configStore');
    const ipc = window.__VYX_IPC__;
    // The script is given to every window of the program; the checks drive the main one.
    if (ipc && ipc.label && ipc.label !== 'main') return;
    if (!ipc || !library || !library._initialized || !config) return setTimeout(go, 200);
    if (window.__started) return;
    window.__started = true;
    $(js_sleep_until)
    try {
      $body
    } catch (e) {
      console.log('$window_name-failed ' + e);
    }
  };
  setTimeout(go, 300);
})();
JS
}

# js_open_album FOLDER NAME: the statements of a start-up script that add FOLDER as the album NAME,
# show it and queue its scan, as the album dialog does; `album` is in scope after them.
js_open_album() {
  cat <<JS
const album = await ipc.invoke('add_album', { folderPath: '$1', name: '$2', description: '',
      fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
JS
}

# js_scan_album FOLDER NAME [MS]: js_open_album, then the wait for the end of the album's scan
# (index_finished, at most MS, 120000); `scanned` then holds what that event carried.
js_scan_album() {
  cat <<JS
let scanned = null;
    await ipc.listen('index_finished', (e) => { scanned = scanned || e.payload || e; });
    $(js_open_album "$1" "$2")
    await until(() => scanned, ${3:-120000}, 'the scan');
JS
}

# The number of pictures the grid shows, a JavaScript expression.
js_tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'

# window_index_album FOLDER NAME COUNT: a first run of the program ($work/index.js, its output in
# $work/out1) that adds FOLDER as the album NAME and ends once the grid shows its COUNT pictures,
# with "NAME-indexed" (NAME given to window_home); the check ends when it does not.
window_index_album() {
  window_script "$(js_open_album "$1" "$2")
    while ($js_tiles < $3) await sleep(250);
    await sleep(1500);
    console.log('$window_name-indexed');" > "$work/index.js"
  window_run "$work/index.js" "$window_name-indexed" "$work/out1"
  grep -q "$window_name-indexed" "$work/out1" || { echo "$window_name: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }
}

# js_show_album COUNT: the statements of a later run's start-up script that show the album the first
# run added, as a click on it would, and wait until the grid shows its COUNT pictures.
js_show_album() {
  cat <<JS
await sleep(2500);
    const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    library.album.activateTick = (library.album.activateTick || 0) + 1;
    await until(() => $js_tiles >= $1, 60000, 'the tiles');
JS
}

# window_models: an empty $work/models, the program's models folder (VYX_MODELS_DIR).
window_models() {
  mkdir -p "$work/models"
  export VYX_MODELS_DIR="$work/models"
}

# window_ai_models MAKE_AI_MODELS_PY: window_models holding the image search stand-ins of
# tests/fixtures/make_ai_models.py (the vision and masked text models, the CLIP tokenizer); all it
# made stays in $work/stand-ins.
window_ai_models() {
  window_models
  /usr/bin/python3 "$1" "$work/stand-ins" > /dev/null 2>&1 || { echo "$window_name: make_ai_models.py failed"; exit 1; }
  cp "$work/stand-ins/models/vision_model.onnx" "$work/models/vision_model.onnx"
  cp "$work/stand-ins/text/masked.onnx" "$work/models/text_model.onnx"
  cp "$work/stand-ins/tokenizers/clip.json" "$work/models/tokenizer.json"
}

# window_xvfb SCRIPT BODY: BODY (a bash script that starts "$VYX_BIN" and drives it) on a 1280x800
# Xvfb screen of its own, with SCRIPT as the program's start-up script; at most $WINDOW_TIMEOUT
# seconds (200).
window_xvfb() {
  VYX_TEST_SCRIPT="$1" timeout "${WINDOW_TIMEOUT:-200}" bash "$window_lib_dir/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c "$2"
}

# window_run SCRIPT MARKER OUT [SHOT]: the program with SCRIPT at start-up, its output in OUT, until
# MARKER or "NAME-failed" is in OUT or the program ends (at most $WINDOW_WAIT seconds, 150). Then
# SHOT, when given, is taken once the picture has content: the first frames after the grid fills
# can still be blank.
window_run() {
  MARKER="$2" OUT="$3" SHOT="${4:-}" FAILED="$window_name-failed" WAIT="${WINDOW_WAIT:-150}" window_xvfb "$1" '
    "$VYX_BIN" > "$OUT" 2>&1 &
    pid=$!
    for i in $(seq 1 "$WAIT"); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e "$MARKER" -e "$FAILED" "$OUT" && break; done
    if [ -n "$SHOT" ]; then
      for i in $(seq 1 10); do
        sleep 1
        import -window root "$SHOT" 2>/dev/null || continue
        [ "$(stat -c %s "$SHOT")" -gt 25000 ] && break
      done
    fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
}

# window_while SCRIPT MARKER BODY: the program with SCRIPT at start-up, its output in $WORK/out2,
# until it prints MARKER or "NAME-failed" (at most 120 s); then BODY while the program still runs
# (BODY finds its output in $out and the program in $pid); then the program is stopped.
window_while() {
  MARKER="$2" FAILED="$window_name-failed" window_xvfb "$1" '
    out="$WORK/out2"
    "$VYX_BIN" > "$out" 2>&1 &
    pid=$!
    for i in $(seq 1 120); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e "$MARKER" -e "$FAILED" "$out" && break; done
    '"$3"'
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
}

# make_drag_photos: the three photos the drag checks take out of the program, A.JPG, B.JPG and C.JPG
# in $work/photos; the check ends when they cannot be made.
make_drag_photos() {
  local p="$work/photos"
  mkdir -p "$p"
  convert -size 640x480 gradient:blue-red "$p/A.JPG" && convert -size 640x480 gradient:green-yellow "$p/B.JPG" &&
    convert -size 640x480 plasma:fractal -seed 5 "$p/C.JPG" || { echo "$window_name: fixtures failed"; exit 1; }
}

# window_drop_run SCRIPT READY BODY: window_while SCRIPT READY, where the program has to print the
# READY line (found in $ready by BODY) and BODY starts once the drop window $DROP_BIN is up: a GTK
# window at 900,100 of 300 x 300 that prints each text/uri-list dropped on it to $WORK/drops. The
# drop window is stopped after BODY.
window_drop_run() {
  window_while "$1" "$2" '
    ready="$(grep -o "$MARKER .*" "$out" | head -n 1)"
    [ -n "$ready" ] || { echo "no grid"; kill "$pid"; exit 1; }
    "$DROP_BIN" 900 100 300 300 > "$WORK/drops" 2>&1 &
    dpid=$!
    for i in $(seq 1 50); do sleep 0.2; grep -q drop-ready "$WORK/drops" && break; done
    sleep 1
    '"$3"'
    kill "$dpid" 2>/dev/null'
}

# window_choose_folder TITLE TEXT SECONDS [SHOT], in a window_xvfb body: waits at most SECONDS for
# the GTK folder chooser titled TITLE (while the program $pid runs), takes SHOT of it, types TEXT
# after Ctrl+L and presses Enter twice: the first shows the typed folder, the second answers it.
# Fails when no chooser appeared.
window_choose_folder() {
  local dialog="" i
  for i in $(seq 1 $((5 * $3))); do
    dialog="$(xdotool search --name "^$1\$" 2>/dev/null | head -n1)"
    [ -n "$dialog" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$dialog" ] || return 1
  sleep 1
  [ -n "${4:-}" ] && import -window root "$4" 2>/dev/null
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool type --delay 30 "$2"
  sleep 0.3
  xdotool key Return
  sleep 0.5
  xdotool key Return
}

# window_paint_shot FILE, in a window_xvfb body: a pointer move makes the window paint what the
# script changed; then the screenshot FILE, its folder made.
window_paint_shot() {
  command -v xdotool > /dev/null && xdotool mousemove 500 400 && sleep 0.3 && xdotool mousemove 1000 500
  sleep 1
  mkdir -p "$(dirname "$1")" && import -window root "$1"
}
# The bodies of window_xvfb run in a shell of their own.
export -f window_choose_folder window_paint_shot

# window_verdict [FILE...]: the end of a check that counted its failures in $fail: "window_NAME: 1
# passed, 0 failed", or the last 30 lines of each FILE ($work/out) and "window_NAME: 0 passed, 1
# failed"; the exit status is $fail.
window_verdict() {
  if [ "$fail" -eq 0 ]; then
    echo "window_$window_name: 1 passed, 0 failed"
  else
    tail -n 30 "${@:-$work/out}"
    echo "window_$window_name: 0 passed, 1 failed"
  fi
  exit "$fail"
}

# start_tile_server: tests/e2e/tile_server.mjs on the loopback, stopped at exit; sets $tile_port.
start_tile_server() {
  node "$window_lib_dir/tile_server.mjs" > "$work/tiles.out" 2>&1 &
  window_pids="$window_pids $!"
  local i
  for i in $(seq 50); do grep -q TILE_SERVER "$work/tiles.out" && break; sleep 0.1; done
  tile_port="$(sed -n 's/^TILE_SERVER //p' "$work/tiles.out")"
  [ -n "$tile_port" ] || { echo "$window_name: the tile server did not start"; exit 1; }
}

# js_map_tiles: the statement of a start-up script that has the maps take their tiles from the
# tile server of start_tile_server.
js_map_tiles() {
  echo "config.settings.mapTiles = { ...config.settings.mapTiles, osm: 'http://127.0.0.1:$tile_port/{z}/{x}/{y}.png' };"
}

# tiles_asked: a failure is noted ($fail=1) when the tile server was asked for no tile.
tiles_asked() {
  grep -q "^TILE /" "$work/tiles.out" || { echo "no tile was asked of the tile server"; fail=1; }
}

# write_hue_reader FILE: a Python reader of a screenshot (binary PPM on stdin) that prints which
# of the pictures 1 … 24 of make_main_road.sh or make_journeys.sh show: a picture counts when at
# least 200 sampled strongly coloured pixels carry its hue (6° × n, within 2°).
write_hue_reader() {
  cat > "$1" <<'EOF'
import colorsys, sys
data = sys.stdin.buffer.read()
parts, pos = [], 0
while len(parts) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos) + 1
        continue
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    parts.append(data[pos:end]); pos = end
pos += 1
w, h = int(parts[1]), int(parts[2])
counts = [0] * 25
px = data[pos:]
for i in range(0, w * h * 3, 3 * 2):  # every other pixel is plenty
    r, g, b = px[i] / 255, px[i + 1] / 255, px[i + 2] / 255
    hh, s, v = colorsys.rgb_to_hsv(r, g, b)
    if s < 0.8 or v < 0.8: continue
    deg = hh * 360
    n = round(deg / 6)
    if 1 <= n <= 24 and abs(deg - 6 * n) <= 2: counts[n] += 1
print(' '.join(str(n) for n in range(1, 25) if counts[n] >= 200))
EOF
}

# expect PATTERN [FILE]: a failure is noted ($fail=1, the pattern printed) when no line of FILE
# ($work/out) matches the extended regular expression PATTERN.
fail=0
expect() {
  grep -q -E -- "$1" "${2:-$work/out}" || { echo "MISSING: $1"; fail=1; }
}
