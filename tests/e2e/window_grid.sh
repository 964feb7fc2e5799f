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

cat > "$work/hues.py" <<'EOF'
# Which of the pictures 1 … 24 show in a screenshot (binary PPM on stdin): a picture counts when
# at least 400 strongly coloured pixels carry its hue (6° × n, within 2°).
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
