#!/usr/bin/env bash
# Similar photos in the real program (WebKitGTK) under Xvfb, with the stand-in models of
# tests/fixtures/make_ai_models.py in VYX_MODELS_DIR: a start-up script adds the 40 photos of
# make_burst_album.sh (10 bursts of 4), lets them be indexed with their embeddings, opens the
# duplicates pane from the toolbar, analyses the similar tab and waits for its sets; then it
# deletes one member of the first set by its confirmed plan. The test reads the page's console
# (10 sets of 4, one member deleted), the trash and the album folder, and keeps a screenshot of
# the tab.
# Usage: window_similar.sh <vyx binary> <make_ai_models.py> [screenshot.png]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
script_py="$2"
. "$here/window_lib.sh"
window_home similar
window_ai_models "$script_py"
shot="${3:-$work/shot.png}"
"$here/../fixtures/make_burst_album.sh" "$work/photos" > /dev/null || { echo "window_similar: fixtures failed"; exit 1; }
window_script > "$work/script.js" <<JS
const count = (id) => document.querySelectorAll('[data-testid="' + id + '"]').length;
      let ready = -1;
      await ipc.listen('index_finished', (e) => { ready = (e.payload || e).search_ready; });
      $(js_open_album "$work/photos" Bursts)
      for (let i = 0; i < 400 && ready < 40; i++) await sleep(250);
      console.log('similar-ready ' + ready);
      for (let i = 0; i < 200 && count('tile-image') < 40; i++) await sleep(250);
      document.querySelector('[data-testid="dedup-button"]').click();
      for (let i = 0; i < 100 && !count('dedup-tab-similar'); i++) await sleep(200);
      document.querySelector('[data-testid="dedup-tab-similar"]').click();
      // A view that settles after the index (its folder synchronised) names a new scope: the
      // analysis started before that is dropped, and the button is there again.
      const analyze = () => document.querySelector('[data-testid="similar-analyze"]');
      for (let i = 0; i < 480 && (count('similar-set') < 10 || count('similar-item') < 4); i++) {
        if (analyze() && !analyze().disabled && i % 20 === 0) analyze().click();
        await sleep(250);
      }
      const sizes = [...document.querySelectorAll('[data-testid="similar-set"]')].map((b) => b.textContent.trim().split('×').pop());
      console.log('similar-sets ' + sizes.join(','));
      await sleep(1500);
      console.log('similar-shot-now');
      await sleep(2500);
      const key = (await ipc.invoke('similar_get_scan_status')).scopeKey;
      const first = (await ipc.invoke('similar_list_groups', { scopeKey: key, limit: 1, offset: 0 })).items[0];
      const members = (await ipc.invoke('similar_get_group', { groupId: first.id, scopeKey: key, groupRawPairs: false })).items;
      const victim = members.find((m) => m.can_delete);
      const request = { fileIds: [victim.file_id], similarGroupId: first.id, deleteAll: false, permanently: false, groupRawPairs: false };
      const preview = await ipc.invoke('dedup_delete', { request: { ...request, preview: true } });
      const done = await ipc.invoke('dedup_delete', { request: { ...request, planToken: preview.preview.token } });
      console.log('similar-deleted ' + done.deletedCount + ' ' + victim.file.name);
JS

# The screenshot is taken in the middle of the run, when the sets are shown.
OUT="$work/out" SHOT="$shot" WINDOW_TIMEOUT=280 window_xvfb "$work/script.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  shot=0
  for i in $(seq 1 240); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    if [ "$shot" = 0 ] && grep -q similar-shot-now "$OUT"; then import -window root "$SHOT" 2>/dev/null; shot=1; fi
    grep -q -e similar-deleted -e similar-failed "$OUT" && break
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'

ready="$(grep -o 'similar-ready [0-9-]*' "$work/out" | head -n 1)"
sets="$(grep -o 'similar-sets .*' "$work/out" | head -n 1)"
deleted="$(grep -o 'similar-deleted .*' "$work/out" | head -n 1)"
echo "window_similar: ${ready:-no index end}; ${sets:-no sets}; ${deleted:-$(grep -o 'similar-failed.*' "$work/out" | head -n 1)}"
name="${deleted##* }"
ok=1
[ "$ready" = "similar-ready 40" ] || ok=0
[ "$sets" = "similar-sets 4,4,4,4,4,4,4,4,4,4" ] || ok=0
[[ "$deleted" == "similar-deleted 1 burst-"* ]] || ok=0
[ -n "$name" ] && [ -e "$work/home/.local/share/Trash/files/$name" ] && [ ! -e "$work/photos/$name" ] || { echo "window_similar: $name not moved to the trash"; ok=0; }
[ "$(ls "$work/photos" | wc -l)" = 39 ] || ok=0
[ "$ok" = 1 ] && exit 0
tail -n 30 "$work/out"
exit 1
