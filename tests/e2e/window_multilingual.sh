#!/usr/bin/env bash
# The multilingual image-search model in the real program (WebKitGTK) under Xvfb: the stand-in
# Default pair in VYX_MODELS_DIR and the stand-in multilingual pair (a Unigram tokenizer trained
# by sentencepiece and a text model over its pieces) in the data folder's models/multilingual.
# A start-up script indexes 4 blue and 4 red photos, chooses the multilingual model, searches
# for "ciel bleu" and chooses the Default model again. The ids the search text became (the
# program's VYX_DEBUG_TOKENS line) must be the ones sentencepiece gives, and the blue photos come
# first.
# Usage: window_multilingual.sh <vyx binary> <make_ai_models.py> [screenshot.png]
set -uo pipefail
vyx="$1"
script_py="$2"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home multilingual photos
window_ai_models "$script_py"
shot="${3:-$work/shot.png}"
multi="$XDG_DATA_HOME/com.vorenta.vyx/models/multilingual"
mkdir -p "$multi"
cp "$work/stand-ins/multilingual/text_model.onnx" "$work/stand-ins/multilingual/tokenizer.json" "$multi/"
expected="$(/usr/bin/python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["multilingual"]; print(m["query"]); print(", ".join(map(str, m["ids"])))' "$work/stand-ins/expected.json")"
query="$(sed -n 1p <<< "$expected")"
ids="$(sed -n 2p <<< "$expected")"
for i in 0 1 2 3; do
  convert -size 160x120 xc:blue -attenuate 0.5 +noise Gaussian "$work/photos/IMG_${i}0_blue.jpg" &&
    convert -size 160x120 xc:red -attenuate 0.5 +noise Gaussian "$work/photos/IMG_${i}1_red.jpg" ||
    { echo "window_multilingual: fixtures failed"; exit 1; }
done
p="$work/photos"
window_script > "$work/multilingual.js" <<JS
let ready = -1;
      await ipc.listen('index_finished', (e) => { ready = (e.payload || e).search_ready; });
      $(js_open_album "$p" Colours)
      await until(() => ready === 8, 120000, 'every photo embedded');
      console.log('multilingual-before ' + JSON.stringify(await ipc.invoke('get_image_search_model_status', {})));
      console.log('multilingual-switched ' + JSON.stringify(await ipc.invoke('set_image_search_model', { model: 1 })));
      const found = await ipc.invoke('search_similar_images', { params: { searchText: '$query', threshold: 0.1 }, libraryId: null });
      console.log('multilingual-found ' + found.slice(0, 4).map((f) => f.name.split('_')[2]).join(' ') + ' of ' + found.length);
      console.log('multilingual-back ' + JSON.stringify(await ipc.invoke('set_image_search_model', { model: 0 })));
JS

export VYX_MODELS_DIR="$work/models" VYX_DEBUG_TOKENS=1
window_run "$work/multilingual.js" multilingual-back "$work/out" "$shot"

before="$(grep -o 'multilingual-before .*' "$work/out" | head -n 1)"
switched="$(grep -o 'multilingual-switched .*' "$work/out" | head -n 1)"
found="$(grep -o 'multilingual-found .*' "$work/out" | head -n 1)"
back="$(grep -o 'multilingual-back .*' "$work/out" | head -n 1)"
tokens="$(grep -o 'Text search token ids: .*' "$work/out" | head -n 1)"
echo "window_multilingual: ${before:-no status}; ${switched:-no switch}; ${found:-no search}; ${tokens:-no ids} (sentencepiece: [$ids]); ${back:-not back}"
if [ "$before" = 'multilingual-before {"activeModel":0,"multilingualAvailable":true}' ] &&
   [ "$switched" = 'multilingual-switched {"activeModel":1,"multilingualAvailable":true}' ] &&
   [[ "$found" == 'multilingual-found blue.jpg blue.jpg blue.jpg blue.jpg of '* ]] && [ "$tokens" = "Text search token ids: [$ids]" ] &&
   [ "$back" = 'multilingual-back {"activeModel":0,"multilingualAvailable":true}' ]; then
  exit 0
fi
tail -n 30 "$work/out"
exit 1
