#!/usr/bin/env bash
# The real program without the ONNX Runtime library and with it: both times the main window
# shows; without it the deferred start-up work reports why image search is not ready, with it
# and the stand-in models it loads them; the library is mapped only once the model load has
# started (never at start).
# Usage: window_ai_runtime.sh <vyx binary> <runtime library> <make_ai_models.py> [screenshot.png]
set -uo pipefail
vyx="$1"
library="$2"
script="$3"
keep="${4:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-ai-XXXXXX")"
# WebKit's helper processes may still be writing their caches while they exit.
trap 'sleep 0.5; rm -rf "$work" 2>/dev/null' EXIT
/usr/bin/python3 "$script" "$work/stand-ins" >/dev/null || { echo "make_ai_models.py failed"; exit 1; }
cp "$work/stand-ins/text/masked.onnx" "$work/stand-ins/models/text_model.onnx"
cp "$work/stand-ins/tokenizers/clip.json" "$work/stand-ins/models/tokenizer.json"

# run <name> <VYX_ONNXRUNTIME> <VYX_MODELS_DIR>: writes $work/<name>.out, .result and .png
run() {
  local name="$1" home="$work/$1-home"
  mkdir -p "$home/.local/share" "$home/.cache" "$home/.config"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" VYX_ONNXRUNTIME="$2" VYX_MODELS_DIR="$3" VYX_BIN="$vyx" \
  OUT="$work/$name" timeout 90 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" -s "-screen 0 1400x1000x24" bash -c '
    "$VYX_BIN" > "$OUT.out" 2>&1 &
    pid=$!
    mapped=no; early=no; window=no
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      if [ "$mapped" = no ] && grep -q libonnxruntime "/proc/$pid/maps" 2>/dev/null; then
        mapped=yes
        grep -q "\[startup\] ai-load-started" "$OUT.out" || early=yes
      fi
      if [ "$window" = no ]; then
        for id in $(xwininfo -root -tree | awk "/ 1200x800\+/ {print \$1}"); do
          xwininfo -id "$id" | grep -q "Map State: IsViewable" && window=yes
        done
      fi
      grep -q "Failed to start AI Engine\|ai-ready" "$OUT.out" && [ "$window" = yes ] && break
      sleep 0.1
    done
    # The page paints: the screen is no longer one colour.
    for _ in $(seq 1 60); do
      import -window root "$OUT.png" 2>/dev/null
      [ "$(identify -format "%k" "$OUT.png" 2>/dev/null || echo 0)" -gt 1 ] && break
      sleep 0.25
    done
    alive=no; kill -0 "$pid" 2>/dev/null && alive=yes
    echo "mapped=$mapped early=$early window=$window alive=$alive" > "$OUT.result"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    true'
}

fail=0
check() {  # check <name> <expected result line> <expected log text>
  local got
  got="$(cat "$work/$1.result" 2>/dev/null)"
  if [ "$got" != "$2" ]; then echo "$1: $got, expected $2"; fail=1; fi
  if ! grep -qF "$3" "$work/$1.out"; then echo "$1: the log lacks \"$3\""; fail=1; fi
  if [ "$fail" -ne 0 ]; then tail -n 20 "$work/$1.out"; fi
}

mkdir -p "$work/no-models"
run missing "$work/no-such-dir/libonnxruntime.so.1" "$work/no-models"
check missing "mapped=no early=no window=yes alive=yes" "Failed to start AI Engine: ONNX Runtime is not available: "
run present "$library" "$work/stand-ins/models"
check present "mapped=yes early=no window=yes alive=yes" "AI Models Loaded Successfully!"
grep -q "\[startup\] ai-ready: " "$work/present.out" || { echo "present: no ai-ready stage"; fail=1; }
if [ -n "$keep" ] && [ -f "$work/present.png" ]; then mkdir -p "$(dirname "$keep")"; cp "$work/present.png" "$keep"; fi
[ "$fail" -eq 0 ] && echo "window ai runtime: 2 passed, 0 failed" || echo "window ai runtime: failed"
exit "$fail"
