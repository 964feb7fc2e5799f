#!/usr/bin/env bash
# Image search in the real program (WebKitGTK) under Xvfb, with the stand-in models of
# tests/fixtures/make_ai_models.py in VYX_MODELS_DIR. The program indexes an album of 10 red,
# 10 green and 10 blue noisy photos by itself until every photo has its embedding; "Find similar
# images" (the S key on a selected red photo) then shows the ten red photos first. The hue of
# each of the first ten tiles is read from the screenshot at the place the page gives for it.
# Usage: window_search.sh <vyx binary> <make_ai_models.py> [screenshot.png]
set -uo pipefail
vyx="$1"
script_py="$2"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home search photos models
shot="${3:-$work/shot.png}"
/usr/bin/python3 "$script_py" "$work/stand-ins" > /dev/null 2>&1 || { echo "window_search: make_ai_models.py failed"; exit 1; }
cp "$work/stand-ins/models/vision_model.onnx" "$work/models/vision_model.onnx"
cp "$work/stand-ins/text/masked.onnx" "$work/models/text_model.onnx"
cp "$work/stand-ins/tokenizers/clip.json" "$work/models/tokenizer.json"
# Names that interleave the colours, so that no name order puts the red ones first.
colours=(red lime blue)
for i in $(seq 0 29); do
  c="${colours[$((i % 3))]}"
  convert -size 320x240 "xc:$c" -attenuate 0.5 +noise Gaussian "$work/photos/$(printf 'IMG_%02d' "$i")_$c.jpg" ||
    { echo "window_search: fixtures failed"; exit 1; }
done
export VYX_MODELS_DIR="$work/models"
p="$work/photos"
window_script > "$work/search.js" <<JS
const tiles = () => [...document.querySelectorAll('[data-testid="tile-image"]')];
      const loaded = () => tiles().filter((t) => t.naturalWidth > 0).length;
      let ready = -1;
      await ipc.listen('index_finished', (e) => { ready = (e.payload || e).search_ready; });
      $(js_open_album "$p" Colours)
      for (let i = 0; i < 400 && ready < 30; i++) await sleep(250);
      console.log('search-ready ' + ready);
      for (let i = 0; i < 200 && loaded() < 30; i++) await sleep(250);
      const files = await ipc.invoke('get_query_files', { params: { searchFileName: '', searchFileType: 0, sortType: 0, sortOrder: 0,
        randomSeed: 0, searchAllSubfolders: '', searchFolder: '', startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0,
        make: '', model: '', lensMake: '', lensModel: '', locationAdmin1: '', locationName: '', isFavorite: false, rating: -1,
        cullingFlag: -1, tagId: 0, personId: 0, groupBy: 0 }, offset: 0, limit: 0 });
      console.log('search-embedded ' + files.filter((f) => f.has_embedding).length);
      const tile = [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes('_red'));
      tile.click();
      await sleep(500);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', bubbles: true }));
      for (let i = 0; i < 100 && !document.querySelector('[data-testid="content-back"]'); i++) await sleep(200);
      await sleep(1000);
      for (let i = 0; i < 100 && loaded() < 10; i++) await sleep(200);
      await sleep(1500);
      const title = document.querySelector('[data-testid="content-title"]');
      console.log('search-title ' + (title ? title.textContent.trim() : ''));
      const rects = tiles().slice(0, 10).map((t) => { const r = t.getBoundingClientRect();
        return [Math.round(r.x + r.width / 4), Math.round(r.y + r.height / 4), Math.round(r.width / 2), Math.round(r.height / 2)].join(','); });
      console.log('search-rects ' + rects.join(' '));
      console.log('search-shown ' + tiles().length);
JS

OUT="$work/out" SHOT="$shot" WINDOW_TIMEOUT=250 window_xvfb "$work/search.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for i in $(seq 1 200); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e search-shown -e search-failed "$OUT" && break; done
  sleep 1
  import -window root "$SHOT" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'

ready="$(grep -o 'search-ready [0-9-]*' "$work/out" | head -n 1)"
embedded="$(grep -o 'search-embedded [0-9]*' "$work/out" | head -n 1)"
title="$(grep -o 'search-title .*' "$work/out" | head -n 1)"
rects="$(grep -o 'search-rects .*' "$work/out" | head -n 1 | cut -d' ' -f2-)"
hues=""
for r in $rects; do
  IFS=, read -r x y w h <<< "$r"
  rgb="$(convert "$shot" -crop "${w}x${h}+${x}+${y}" -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null)"
  read -r cr cg cb <<< "$rgb"
  if [ "${cr:-0}" -gt $(( ${cg:-0} + 60 )) ] && [ "${cr:-0}" -gt $(( ${cb:-0} + 60 )) ]; then hues+="red "; else hues+="other($rgb) "; fi
done
echo "window_search: ${ready:-no index end}; ${embedded:-none embedded}; ${title:-no title}; hues: ${hues:-none}"
if [ "$ready" = "search-ready 30" ] && [ "$embedded" = "search-embedded 30" ] && [[ "$title" == *"Similar images"* ]] &&
   [ "$hues" = "red red red red red red red red red red " ]; then
  exit 0
fi
tail -n 30 "$work/out"
exit 1
