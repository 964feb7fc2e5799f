#!/usr/bin/env bash
# Start-up smoke test: runs the real `vyx` under Xvfb with a temporary home and the test script,
# then checks the start-up stages, what the page saw, and the exit code of closing the main window.
set -uo pipefail
vyx="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-smoke-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"

# VYX_SMOKE_SCREENSHOT=<file.png> keeps a screenshot of the screen while both windows are open.
shot="${VYX_SMOKE_SCREENSHOT:-}"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_TEST_SCRIPT="$here/smoke.js" VYX_BIN="$vyx" SHOT="$shot" OUT="$work/out"
timeout 120 bash "$(dirname "${BASH_SOURCE[0]}")/../../xvfb_run.sh" -s "-screen 0 1400x1000x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  if [ -n "$SHOT" ]; then
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q "SMOKE screenshot" "$OUT"; then import -window root "$SHOT" || true; break; fi
      sleep 0.1
    done
  fi
  wait "$pid"'
code=$?
cat "$work/out"


echo "--- exit code $code"

fail=0
expect() {  # expect <pattern>: the next matching line comes after the previous one
  local line
  line="$(grep -n -E -- "$1" "$work/out" | head -n1 | cut -d: -f1)"
  if [ -z "$line" ]; then echo "MISSING: $1"; fail=1; return; fi
  if [ "$line" -le "${last:-0}" ]; then echo "OUT OF ORDER: $1"; fail=1; fi
  last="$line"
}
last=0
expect '^\[startup\] setup-started: [0-9]+ ms$'
expect '^\[startup\] database-started: [0-9]+ ms$'
expect '^\[startup\] database-(ready|failed): [0-9]+ ms$'
expect '^\[startup\] setup-ready: [0-9]+ ms$'
expect '^\[startup\] app-mounted: [0-9]+ ms$'
expect '^\[startup\] window-shown: [0-9]+ ms$'
expect 'SMOKE invoke not-initialized$'
expect 'SMOKE channel step:1,step:2,step:3,event:main$'
expect 'SMOKE acl err:Command plugin:window-state\|save_window_state not allowed by ACL$'
expect 'SMOKE foreign (no-bridge|.*not allowed by ACL)'
expect 'SMOKE navigation refused$'
expect 'SMOKE create ok:null settings$'
expect 'SMOKE after closing settings \["main"\]$'
expect 'SMOKE create again ok:null settings$'
expect 'SMOKE windows \["main","settings"\]$'
expect 'SMOKE screenshot$'
expect 'SMOKE closing$'
if [ "$(grep -c '^\[startup\] setup-started' "$work/out")" -ne 1 ]; then echo "setup ran more than once"; fail=1; fi
if [ "$code" -ne 0 ]; then echo "exit code $code, expected 0"; fail=1; fi
[ "$fail" -eq 0 ] && echo "smoke: 1 passed, 0 failed" || echo "smoke: 0 passed, 1 failed"
exit "$fail"
