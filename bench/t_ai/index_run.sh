#!/usr/bin/env bash
# An indexing run of 1,000 photos in the real program under Xvfb with the 512-value stand-ins of
# tests/fixtures/make_ai_models.py: from adding the album until every photo has its embedding
# (the job's last index_finished with search_ready 1000), in photos per second. The photos are
# 1024 x 768 noisy JPEGs, each of its own seed.
# Usage: index_run.sh <vyx binary> <make_ai_models.py> [photos]
set -uo pipefail
vyx="$1"
script_py="$2"
count="${3:-1000}"
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/window_lib.sh"
window_home index-run photos
window_ai_models "$script_py"
cp "$work/stand-ins/vision/dim512.onnx" "$work/models/vision_model.onnx"
cp "$work/stand-ins/text/dim512.onnx" "$work/models/text_model.onnx"
seq 1 "$count" | xargs -P 3 -I{} convert -seed {} -size 1024x768 xc:steelblue -attenuate 0.6 +noise Gaussian \
  -quality 85 "$work/photos/IMG_{}.jpg" || { echo "index_run: fixtures failed"; exit 1; }
p="$work/photos"
window_script > "$work/run.js" <<JS
let ready = -1, total = -1;
      await ipc.listen('index_finished', (e) => { const f = e.payload || e; ready = f.search_ready; total = f.search_total; });
      const start = performance.now();
      $(js_open_album "$p" Photos)
      await until(() => ready === $count, 900000, 'every photo embedded');
      const seconds = (performance.now() - start) / 1000;
      console.log('index-run ' + $count + ' photos in ' + seconds.toFixed(1) + ' s, ' + ($count / seconds).toFixed(1) + ' photos/s');
JS
WINDOW_WAIT=900 WINDOW_TIMEOUT=960 window_run "$work/run.js" 'index-run ' "$work/out"
line="$(grep -o 'index-run .*' "$work/out" | head -n 1)"
if [ -n "$line" ]; then
  echo "indexing run with embeddings (512-value stand-in): ${line#index-run }"
  exit 0
fi
echo "index_run: no result"
tail -n 20 "$work/out"
exit 1
