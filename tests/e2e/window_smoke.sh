#!/usr/bin/env bash
# The real program under Xvfb shows its main window: within 5 s of start a top-level window of
# the main window's size (1200 x 800) is mapped, and what it shows is not one flat colour.
# Usage: window_smoke.sh <vyx binary> [screenshot.png to keep]
set -uo pipefail
vyx="$1"
keep="${2:-${VYX_WINDOW_SMOKE_SCREENSHOT:-}}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home smoke

timeout 90 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" -s "-screen 0 1400x1000x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  mapped=""
  # Mapped within 5 s of start.
  for _ in $(seq 1 50); do
    for id in $(xwininfo -root -tree | awk "/ 1200x800\+/ {print \$1}"); do
      if xwininfo -id "$id" | grep -q "Map State: IsViewable"; then mapped="$id"; break; fi
    done
    [ -n "$mapped" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "mapped=${mapped:-none}" > "$WORK/result"
  # Then its first content: the page paints within a few more seconds.
  if [ -n "$mapped" ]; then
    for _ in $(seq 1 60); do
      import -window root -crop 1200x800+0+0 "$WORK/shot.png" 2>/dev/null
      colours="$(identify -format "%k" "$WORK/shot.png" 2>/dev/null || echo 0)"
      [ "${colours:-0}" -gt 1 ] && break
      sleep 0.25
    done
    echo "colours=${colours:-0}" >> "$WORK/result"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
cat "$work/result" 2>/dev/null
fail=0
grep -q '^mapped=0x' "$work/result" 2>/dev/null || { echo "no mapped 1200x800 window within 5 s"; fail=1; }
colours="$(sed -n 's/^colours=//p' "$work/result" 2>/dev/null)"
if [ "${colours:-0}" -le 1 ]; then echo "the window shows a single colour"; fail=1; fi
if [ -n "$keep" ] && [ -f "$work/shot.png" ]; then cp "$work/shot.png" "$keep"; fi
if [ "$fail" -ne 0 ]; then tail -n 30 "$work/out"; fi
[ "$fail" -eq 0 ] && echo "window smoke: 1 passed, 0 failed" || echo "window smoke: 0 passed, 1 failed"
exit "$fail"
