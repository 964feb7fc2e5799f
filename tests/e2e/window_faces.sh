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
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home faces
window_models
shot="${3:-$work/shot.png}"
/usr/bin/python3 "$fixtures/make_face_models.py" "$work/stand-ins" > /dev/null 2>&1 || { echo "window_faces: make_face_models.py failed"; exit 1; }
cp "$work/stand-ins/models/det_500m.onnx" "$work/stand-ins/models/w600k_mbf.onnx" "$work/models/"
/usr/bin/python3 "$fixtures/make_face_photos.py" "$work/photos" 12 3 || { echo "window_faces: fixtures failed"; exit 1; }
window_script > "$work/faces.js" <<JS
let finished = null;
      await ipc.listen('face_index_finished', (e) => { finished = e.payload || e; });
      $(js_scan_album "$work/photos" Faces 100000)
      await ipc.invoke('index_faces', { clusterEpsilon: 0.03 });
      await until(() => finished, 100000, 'the face index');
      console.log('faces-finished ' + JSON.stringify(finished));
      const page = await ipc.invoke('get_persons_page', { request: { sort: 0, offset: 0, limit: 100, search: '' } });
      console.log('faces-persons ' + page.persons.length + ' ' + page.persons.map((p) => p.count).join(','));
      page.persons.forEach((p, i) => console.log('faces-portrait ' + (i + 1) + ' ' + (p.thumbnail || '')));
      console.log('faces-done');
JS

WINDOW_TIMEOUT=250 WINDOW_WAIT=200 window_run "$work/faces.js" faces-done "$work/out" "$shot"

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
