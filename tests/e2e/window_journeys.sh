#!/usr/bin/env bash
# The first day of a new user in the real program (WebKitGTK) under Xvfb at 1400 × 900, driven by
# xdotool: the welcome card's "Add album" opens the GTK folder chooser; Ctrl+L, the path of the
# journeys library typed, Enter shows that folder and a second Enter answers it; the album editor
# names the folder and its OK scans it; the grid shows the photos by their hues (picture n is one
# flat hue of 6° × n). A click on p001 and "4" rate it in the library; Ctrl+Enter opens the viewer
# window, a second top-level window with p001's hue at its middle, and → gives p002's; the clip in
# the viewer window changes between two shots a second apart; the RAW+JPEG pair goes to oslo
# through the context menu's "Move to folder..." and the real chooser, its sidecar with it; Ctrl+E
# opens the editor window; Ctrl+C puts p001's URI on the clipboard (read by xclip); Del sends it to
# the trash. The program closed and started again shows the same grid. Each step's screenshot is
# kept as window-journeys-NN-*.png.
# Usage: window_journeys.sh <vyx binary> <make_dng binary> <folder for the screenshots>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
make_dng="$2"
keep="${3:-}"
. "$here/window_lib.sh"
window_home journeys
lib="$work/Journeys"
bash "$here/../fixtures/make_journeys.sh" "$lib" "$make_dng" > "$work/fixture.log" 2>&1 ||
  { echo "window_journeys: fixtures failed"; cat "$work/fixture.log"; exit 1; }
[ -n "$keep" ] && mkdir -p "$keep"
export KEEP="$keep" LIB="$lib" HERE="$here"

write_hue_reader "$work/hues.py"

# The page tells the driver where things are (client coordinates of an element's centre) and when a
# step is done; it acts on nothing a user would do by hand.
window_script > "$work/script.js" <<'EOF'
const centre = (sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);
    };
    config.search.sortType = 3;
    config.search.sortOrder = 0;
    // A RAW and its JPEG show as one tile and move together, with their sidecar.
    await config.setGroupRawJpegPairs(true);
    await until(() => document.querySelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]'), 60000, 'the first page');
    if (document.querySelector('[data-testid="welcome-page"]')) {
      await until(() => centre('[data-testid="welcome-add-album"]'), 30000, 'the welcome card');
      console.log('journeys-welcome ' + centre('[data-testid="welcome-add-album"]'));
      await until(() => document.querySelector('[data-testid="album-edit-ok"]'), 120000, 'the album editor');
      // Its count of the files to scan comes last and moves OK down.
      await until(() => /\d+ files/.test(document.querySelector('[data-testid="album-edit-to-scan"]')?.textContent ?? ''), 60000, 'the scan preview');
      await sleep(500);
      console.log('journeys-editor ' + document.querySelector('[data-testid="album-edit-folder"]').textContent.trim());
      console.log('journeys-editor-ok ' + centre('[data-testid="album-edit-ok"]'));
      ipc.listen('index_finished', () => (window.__scanned = true));
      await until(() => window.__scanned, 150000, 'the scan');
    }
    const tileOf = (name) => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.querySelector('p')?.textContent.trim() === name);
    await until(() => document.querySelectorAll('[data-testid="tile-image"]').length >= 12, 60000, 'the thumbnails');
    await sleep(1500);
    console.log('journeys-grid ' + document.querySelector('[data-testid="content"]').dataset.total);
    // Where p001 is, which file is active and how many the grid holds, twice a second.
    // Where the clip, the pair's tile and the entries of the move menu are ("- -" when absent).
    const spot = (el) => {
      if (!el) return '- -';
      const r = el.getBoundingClientRect();
      return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);
    };
    const entry = (id) => document.querySelector(`[data-context-menu] [data-menu-id="${id}"]`);
    setInterval(() => {
      const pair = [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.querySelector('p')?.textContent.trim().startsWith('IMG_0100'));
      console.log('journeys-spots ' + [spot(tileOf('clip.mp4')), spot(pair), spot(null),
        spot(entry('move-copy')), spot(entry('move-to-folder'))].join(' '));
    }, 400);
    setInterval(() => {
      const t = tileOf('p001.jpg');
      if (t) t.setAttribute('data-journeys', 'p001');
      const active = document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() ?? '-';
      console.log('journeys-status ' + (t ? centre('[data-journeys="p001"]') : 'gone gone') + ' ' + active + ' ' +
        document.querySelector('[data-testid="content"]').dataset.total);
      // The folder the status bar names for the active file.
      console.log('journeys-folder ' + (document.querySelector('[data-testid="status-field-folder"]')?.textContent.trim() || '-'));
    }, 500);
EOF

VYX_TEST_SCRIPT="$work/script.js" timeout 480 bash "$here/../xvfb_run.sh" -s "-screen 0 1400x900x24" bash -c '
  shot() { import -window root "$WORK/$1.png" 2>/dev/null; [ -n "$KEEP" ] && cp "$WORK/$1.png" "$KEEP/window-journeys-$1.png"; }
  hues() { /usr/bin/convert "$WORK/$1.png" ppm:- 2>/dev/null | python3 "$WORK/hues.py"; }
  # painted NAME MIN: screenshots for up to a minute until MIN pictures show by their hues (the
  # first frames after the grid fills can still show the placeholders).
  painted() { local end=$((SECONDS + 60)); seen=""; while [ "$SECONDS" -lt "$end" ]; do shot "$1"; seen="$(hues "$1")"; [ "$(echo $seen | wc -w)" -ge "$2" ] && return 0; sleep 1; done; return 1; }
  # The page'"'"'s console lines end the program'"'"'s output lines ("... CONSOLE LOG journeys-…").
  line() { sed -n "s/.*CONSOLE LOG $1 //p" "$WORK/out" | tail -n1; }
  waitfor() { for _ in $(seq 1 "$2"); do grep -q -e "CONSOLE LOG $1" -e journeys-failed "$WORK/out" && return 0; kill -0 "$pid" 2>/dev/null || return 1; sleep 0.5; done; return 1; }
  click() { xdotool mousemove --sync $(( wx + $1 )) $(( wy + $2 )) click 1; }
  fail() { echo "window_journeys: $*"; shot failed; tail -n 15 "$WORK/out"; kill "$pid" 2>/dev/null; exit 1; }
  # The visible window of the program other than the main one, at least 400 x 300; its geometry in
  # X Y WIDTH HEIGHT.
  other() {
    local w
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      [ "$w" = "$win" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
      [ "${WIDTH:-0}" -ge 400 ] && [ "${HEIGHT:-0}" -ge 300 ] && { second=$w; return 0; }
    done
    return 1
  }
  opened() { for _ in $(seq 1 "$1"); do other && return 0; sleep 0.5; done; return 1; }
  closed() { for _ in $(seq 1 "$1"); do xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$second" || return 0; sleep 0.5; done; return 1; }
  # middle NAME: the middle ninth of the second window in screenshot NAME, as PPM.
  middle() { /usr/bin/convert "$WORK/$1.png" -crop $((WIDTH / 3))x$((HEIGHT / 3))+$((X + WIDTH / 3))+$((Y + HEIGHT / 3)) +repage ppm:- 2>/dev/null; }
  # shows NAME N: screenshots for up to 30 s until the second window shows picture N alone at its middle.
  shows() { local end=$((SECONDS + 30)); while [ "$SECONDS" -lt "$end" ]; do shot "$1"; seen="$(middle "$1" | python3 "$WORK/hues.py")"; [ "$seen" = "$2" ] && return 0; sleep 1; done; return 1; }
  # The pointer over the second window: a bare X server gives the keys to the window under it.
  point_at_second() { xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)); sleep 0.3; }
  # type_path PATH: in the chooser $dialog, Ctrl+L, the path typed and Enter, which shows that folder.
  type_path() {
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key --clearmodifiers ctrl+l
    sleep 0.5
    xdotool type --delay 80 "$1"
    sleep 0.8
    xdotool key Return
    sleep 1.5
  }
  start() {
    "$VYX_BIN" >> "$WORK/out" 2>&1 &
    pid=$!
    win=""
    for _ in $(seq 1 100); do win="$(xdotool search --onlyvisible --name "^Vyx$" 2>/dev/null | head -n1)"; [ -n "$win" ] && break; sleep 0.3; done
    [ -n "$win" ] || fail "no window"
    xdotool windowsize --sync "$win" 1400 900 2>/dev/null
    eval "$(xdotool getwindowgeometry --shell "$win")"
    wx=$X wy=$Y
  }
  : > "$WORK/out"
  start
  waitfor journeys-welcome 120 || fail "no welcome page"
  sleep 1
  shot 01-welcome
  # On a loaded machine the first click can come before the card listens: it is given again.
  dialog=""
  for _ in 1 2 3; do
    click $(line journeys-welcome)
    for _ in $(seq 1 50); do dialog="$(xdotool search --onlyvisible --name "^Select folder$" 2>/dev/null | head -n1)"; [ -n "$dialog" ] && break; sleep 0.3; done
    [ -n "$dialog" ] && break
  done
  [ -n "$dialog" ] || fail "no folder chooser"
  sleep 1
  shot 02-chooser
  type_path "$LIB"
  shot 03-chooser-shows-journeys
  xdotool search --onlyvisible --name "^Select folder$" > /dev/null 2>&1 || fail "the first Enter answered the chooser"
  xdotool key Return
  waitfor journeys-editor-ok 60 || fail "no album editor"
  [ "$(line journeys-editor)" = "$LIB" ] || fail "the editor names $(line journeys-editor), not $LIB"
  shot 04-editor
  click $(line journeys-editor-ok)
  waitfor journeys-grid 300 || fail "no grid"
  painted 05-grid 10 || fail "pictures seen in the grid: ${seen:-none}"
  echo "window_journeys: the grid shows pictures $seen"
  db="$(find "$HOME/.local/share" -name "*.db" | head -n1)"
  # status: x y of p001 (or "gone gone"), the active file, the number of files.
  status() { line journeys-status | cut -d" " -f"$1"; }
  # p001 clicked until it is the active file (a click may land while the grid is drawn anew).
  activate_p001() {
    for _ in 1 2 3 4 5; do
      click $(status 1) $(status 2)
      sleep 1
      [ "$(status 3)" = p001.jpg ] && return 0
    done
    fail "p001 is not active $1: $(line journeys-status)"
  }
  activate_p001 "for its rating"
  xdotool key 4
  for _ in $(seq 1 40); do [ "$(sqlite3 -readonly "$db" "SELECT rating FROM afiles WHERE name = '"'"'p001.jpg'"'"'")" = 4 ] && break; sleep 0.25; done
  [ "$(sqlite3 -readonly "$db" "SELECT rating FROM afiles WHERE name = '"'"'p001.jpg'"'"'")" = 4 ] || fail "p001 not rated 4"
  shot 06-rated

  # Ctrl+Enter: the viewer window on p001; → shows p002; Escape closes it.
  xdotool key ctrl+Return
  opened 60 || fail "no viewer window"
  viewer=$second
  echo "window_journeys: the viewer window \"$(xdotool getwindowname "$viewer")\" at ${WIDTH}x${HEIGHT}"
  shows 07-viewer-p001 1 || fail "the viewer window shows pictures ${seen:-none} at its middle, not 1"
  point_at_second
  xdotool key Right
  shows 08-viewer-p002 2 || fail "after → the viewer window shows pictures ${seen:-none} at its middle, not 2"
  xdotool key Escape
  closed 20 || fail "the viewer window stays after Escape"

  # The clip in the viewer window: its box changes between two shots a second apart.
  spots() { line journeys-spots | cut -d" " -f"$1"; }
  [ "$(spots 1)" != - ] || fail "no tile of clip.mp4: $(line journeys-spots)"
  click $(spots 1) $(spots 2)
  sleep 0.5
  xdotool key ctrl+Return
  opened 60 || fail "no viewer window for the clip"
  # Shots half a second apart while the 3-s clip plays: two taken a second apart must differ.
  moved=""
  for i in $(seq 1 14); do
    import -window root "$WORK/clip-$i.png" 2>/dev/null
    spread="$(middle clip-$i | /usr/bin/convert ppm:- -format "%[fx:int(1000 * standard_deviation)]" info: 2>/dev/null)"
    if [ "$i" -gt 2 ] && [ "${spread:-0}" -gt 50 ] && [ "$(middle clip-$i | md5sum)" != "$(middle clip-$((i - 2)) | md5sum)" ]; then
      cp "$WORK/clip-$((i - 2)).png" "$WORK/09-clip-a.png"; cp "$WORK/clip-$i.png" "$WORK/10-clip-b.png"
      [ -n "$KEEP" ] && cp "$WORK/09-clip-a.png" "$KEEP/window-journeys-09-clip-a.png" && cp "$WORK/10-clip-b.png" "$KEEP/window-journeys-10-clip-b.png"
      moved=1; break
    fi
    sleep 0.5
  done
  [ -n "$moved" ] || fail "the box of the clip did not change within 7 s (spread ${spread:-none})"
  echo "window_journeys: the clip plays (its box changed, spread $spread)"
  point_at_second
  xdotool key Escape
  closed 20 || fail "the viewer window of the clip stays after Escape"

  # The RAW+JPEG pair, one tile, moved to oslo from its context menu, through the real chooser.
  [ "$(spots 3)" != - ] || fail "no tile of the pair: $(line journeys-spots)"
  click $(spots 3) $(spots 4)
  sleep 0.5
  xdotool mousemove --sync $(( wx + $(spots 3) )) $(( wy + $(spots 4) )) click 3
  for _ in $(seq 1 20); do [ "$(spots 7)" != - ] && break; sleep 0.25; done
  [ "$(spots 7)" != - ] || fail "no context menu"
  xdotool mousemove --sync $(( wx + $(spots 7) )) $(( wy + $(spots 8) ))
  for _ in $(seq 1 20); do [ "$(spots 9)" != - ] && break; sleep 0.25; done
  [ "$(spots 9)" != - ] || fail "no \"Move to folder...\" entry"
  shot 11-move-menu
  click $(spots 9) $(spots 10)
  dialog=""
  for _ in $(seq 1 60); do dialog="$(xdotool search --onlyvisible --name "^Move to folder$" 2>/dev/null | head -n1)"; [ -n "$dialog" ] && break; sleep 0.3; done
  [ -n "$dialog" ] || fail "no folder chooser for the move"
  type_path "$LIB/2024/oslo"
  xdotool key Return
  for _ in $(seq 1 60); do [ -e "$LIB/2024/oslo/IMG_0100.dng" ] && [ -e "$LIB/2024/oslo/IMG_0100.jpg" ] && [ -e "$LIB/2024/oslo/IMG_0100.xmp" ] && break; sleep 0.5; done
  for f in IMG_0100.dng IMG_0100.jpg IMG_0100.xmp; do
    [ -e "$LIB/2024/oslo/$f" ] && [ ! -e "$LIB/raw/$f" ] || fail "$f was not moved to oslo: raw holds $(ls -a "$LIB/raw" | tr "\n" " "), oslo $(ls -a "$LIB/2024/oslo" | grep -i img | tr "\n" " ")"
  done
  [ "$(sqlite3 -readonly "$db" "SELECT COUNT(*) FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE f.name GLOB '"'"'IMG_0100.*'"'"' AND d.path = '"'"'$LIB/2024/oslo'"'"'")" = 2 ] ||
    fail "the rows of the pair are not in oslo"
  # The pair, still the active file, is named by the status bar in its new folder.
  for _ in $(seq 1 20); do [ "$(line journeys-folder)" = "$LIB/2024/oslo" ] && break; sleep 0.5; done
  shot 12-moved
  [ "$(line journeys-folder)" = "$LIB/2024/oslo" ] || fail "after the move the status bar names $(line journeys-folder), not $LIB/2024/oslo"
  echo "window_journeys: the pair and its sidecar moved to oslo"

  # Ctrl+E on p001: the editor window; Escape closes it.
  activate_p001 "for the editor"
  xdotool key ctrl+e
  opened 60 || fail "no editor window"
  editor=$second
  echo "window_journeys: the editor window \"$(xdotool getwindowname "$editor")\" at ${WIDTH}x${HEIGHT}"
  shows 13-editor 1 || fail "the editor window shows pictures ${seen:-none} at its middle, not 1"
  sleep 1
  point_at_second
  xdotool key Escape
  closed 20 || fail "the editor window stays after Escape"
  activate_p001 "for the copy"
  xdotool key ctrl+c
  sleep 1
  uri="$(timeout 5 xclip -o -selection clipboard -t text/uri-list 2>/dev/null | tr -d "\r")"
  echo "$uri" | grep -q "^file://$LIB/2023/rome/p001.jpg$" || fail "the clipboard holds: ${uri:-nothing}"
  echo "window_journeys: the clipboard holds $uri"
  xdotool key Delete
  for _ in $(seq 1 40); do [ -e "$HOME/.local/share/Trash/files/p001.jpg" ] && break; sleep 0.25; done
  [ -e "$HOME/.local/share/Trash/files/p001.jpg" ] && [ ! -e "$LIB/2023/rome/p001.jpg" ] || fail "p001 not in the trash"
  for _ in $(seq 1 60); do [ "$(status 1)" = gone ] && break; sleep 0.5; done
  [ "$(status 1)" = gone ] || fail "p001 stays in the grid"
  painted 14-trashed 10
  before="$(status 4)"
  kill "$pid"; wait "$pid" 2>/dev/null
  : > "$WORK/out"
  start
  waitfor "journeys-grid" 120 || fail "no grid after the restart"
  # The files of the grid are the same 41, and the pictures p002 … p012 show again.
  painted 15-restarted 11
  sleep 1
  after="$(status 4)"
  [ "$after" = "$before" ] || fail "the grid held $before files before the restart, $after after it"
  for n in 2 3 4 5 6 7 8 9 10 11 12; do echo " $seen " | grep -q " $n " || fail "picture $n missing after the restart: $seen"; done
  echo "window_journeys: the same grid of $after files after the restart, pictures $seen"
  kill "$pid"; wait "$pid" 2>/dev/null
  echo window-journeys-ok
' | tee "$work/driver.out"
grep -q window-journeys-ok "$work/driver.out"
