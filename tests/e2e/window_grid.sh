#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb indexes an album of the main-road pictures by itself and
# shows their thumbnails in its grid: a start-up script adds the album, queues its scan and sorts
# by name; screenshots are taken until the first rows show pictures 1 … 24 by their hues (picture
# n is one flat hue of 6° × n), which proves thumb URLs, thumbnail_ready and the grid in WebKit.
# Usage: window_grid.sh <vyx binary> [screenshot.png to keep]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-${VYX_WINDOW_GRID_SCREENSHOT:-}}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home grid
"$here/../fixtures/make_main_road.sh" "$work/photos" || { echo "window_grid: fixtures failed"; exit 1; }

# Start-up script of this test: one album of the fixture folder, scanned, shown in name order.
window_script > "$work/script.js" <<EOF
config.search.sortType = 3;
    config.search.sortOrder = 0;
    $(js_open_album "$work/photos" "Road Trip")
EOF

write_hue_reader "$work/hues.py"

export VYX_TEST_SCRIPT="$work/script.js"

# The program is given until 200 s after its start to index the album and paint the grid, within
# CTest's 300 s: a time limit for a busy machine (indexing and painting took over 130 s at a load
# of 35), not a deadline of the program. Each look at the screen also costs time, so the limit is
# kept as a time, not as a number of looks.
timeout 225 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  seen=""
  end=$((SECONDS + 200))
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    import -window root "$WORK/shot.png" 2>/dev/null || continue
    seen="$(/usr/bin/convert "$WORK/shot.png" ppm:- 2>/dev/null | python3 "$WORK/hues.py")"
    [ "$(echo $seen | wc -w)" -ge 24 ] && break
  done
  echo "$seen" > "$WORK/seen"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
seen="$(cat "$work/seen" 2>/dev/null)"
[ -n "$keep" ] && [ -f "$work/shot.png" ] && cp "$work/shot.png" "$keep"
if [ "$(echo $seen | wc -w)" -ge 24 ]; then
  echo "window_grid: pictures 1-24 shown by their thumbnails"
  exit 0
fi
echo "window_grid: pictures seen: ${seen:-none}"
tail -n 20 "$work/out" 2>/dev/null
exit 1
