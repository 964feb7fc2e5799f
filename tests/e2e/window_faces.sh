#!/usr/bin/env bash
# Face indexing in the real program (WebKitGTK) under Xvfb, with the face stand-ins of
# tests/fixtures/make_face_models.py in VYX_MODELS_DIR. A start-up script adds an album of 12
# photos with painted faces of three identities (tests/fixtures/make_face_photos.py), waits for
# its scan, runs index_faces and waits for face_index_finished; get_persons_page then lists three
# persons of four photos each, and their portraits are decoded and kept beside the screenshot.
# Usage: window_faces.sh <vyx binary> <tests/fixtures folder> [screenshot.png]
set -uo pipefail
vyx="$1"
fixtures="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-faces-XXXXXX")"
shot="${3:-$work/shot.png}"
trap 'sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/models"
/usr/bin/python3 "$fixtures/make_face_models.py" "$work/stand-ins" > /dev/null 2>&1 || { echo "window_faces: make_face_models.py failed"; exit 1; }
cp "$work/stand-ins/models/det_500m.onnx" "$work/stand-ins/models/w600k_mbf.onnx" "$work/models/"
/usr/bin/python3 "$fixtures/make_face_photos.py" "$work/photos" 12 3 || { echo "window_faces: fixtures failed"; exit 1; }
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" VYX_MODELS_DIR="$work/models"
p="$work/photos"
cat > "$work/faces.js" <<JS
(function () {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    const ipc = window.__VYX_IPC__;
    if (!ipc || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__started) return;
    window.__started = true;
    try {
      let scanned = false, finished = null;
      await ipc.listen('index_finished', () => { scanned = true; });
      await ipc.listen('face_index_finished', (e) => { finished = e.payload || e; });
      const album = await ipc.invoke('add_album', { folderPath: '$p', name: 'Faces', description: '',
        fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
      Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
      library.index.albumQueue.push(album.id);
      library.index.status = 1;
      await ipc.emit('albums-refreshed', { albums: [] });
      for (let i = 0; i < 400 && !scanned; i++) await sleep(250);
      await ipc.invoke('index_faces', { clusterEpsilon: 0.03 });
      for (let i = 0; i < 400 && !finished; i++) await sleep(250);
      console.log('faces-finished ' + JSON.stringify(finished));
      const page = await ipc.invoke('get_persons_page', { request: { sort: 0, offset: 0, limit: 100, search: '' } });
      console.log('faces-persons ' + page.persons.length + ' ' + page.persons.map((p) => p.count).join(','));
      page.persons.forEach((p, i) => console.log('faces-portrait ' + (i + 1) + ' ' + (p.thumbnail || '')));
      console.log('faces-done');
    } catch (e) { console.log('faces-failed ' + e); }
  };
  setTimeout(go, 300);
})();
JS

VYX_TEST_SCRIPT="$work/faces.js" OUT="$work/out" SHOT="$shot" timeout 250 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" \
  -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for i in $(seq 1 200); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e faces-done -e faces-failed "$OUT" && break; done
  sleep 1
  import -window root "$SHOT" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'

finished="$(grep -o 'faces-finished .*' "$work/out" | head -n 1)"
persons="$(grep -o 'faces-persons .*' "$work/out" | head -n 1)"
sizes=""
while read -r _ n b64; do
  [ -n "$b64" ] || { sizes+="none "; continue; }
  portrait="${shot%.png}-person-$n.jpg"
  echo "$b64" | base64 -d > "$portrait" 2>/dev/null
  sizes+="$(identify -format '%wx%h' "$portrait" 2>/dev/null || echo bad) "
done < <(grep -o 'faces-portrait .*' "$work/out")
echo "window_faces: ${finished:-no finish}; ${persons:-no persons}; portraits: ${sizes:-none}"
if [ "$finished" = 'faces-finished {"total_faces":12,"total_persons":12,"cancelled":false}' ] &&
   [ "$persons" = "faces-persons 3 4,4,4" ] && [ "$sizes" = "44x44 44x44 44x44 " ]; then
  exit 0
fi
tail -n 30 "$work/out"
exit 1
