#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb scans an album for duplicates and deletes the copies: a
# start-up script adds an album of 40 photos, 12 of them `cp` copies, with two Live Photo pairs,
# lets it be indexed, starts `dedup_start_scan` and follows "dedup-scan-progress" until the scan
# ends; then it previews the deletion of every copy, has one copy rewritten in place (size and
# time put back) so that the confirmation is refused, and confirms the next preview. The test
# reads the page's console: "finished" with one group per copy, the refusal, 11 copies deleted,
# and the trash and the folders: the copies there with their .trashinfo, the originals unchanged.
# Usage: window_dedup.sh <vyx binary>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home dedup
"$here/../fixtures/make_dedup_album.sh" "$work/photos" > /dev/null || { echo "window_dedup: fixtures failed"; exit 1; }

# Start-up script of this test: the album is added and indexed, then scanned for duplicates.
window_script > "$work/script.js" <<EOF
$(js_open_album "$work/photos" "Dupes")
    const indexed = () => document.querySelectorAll('[data-testid="tile-image"]').length === 40;
    while (!indexed()) await new Promise((r) => setTimeout(r, 250));
    const stop = ipc.listen('dedup-scan-progress', async (e) => {
      if (e.payload.isScanning) return;
      stop();
      console.log('dedup-scan-final ' + JSON.stringify(e.payload));
      const all = { deleteAll: true, permanently: false, groupRawPairs: false };
      try {
        const first = await ipc.invoke('dedup_delete', { request: { ...all, preview: true } });
        console.log('dedup-preview ' + first.preview.itemCount);
        // The test rewrites a copy in place while this waits.
        console.log('dedup-edit-now');
        while (!(await ipc.invoke('check_file_accessibility', { filePath: '$work/edited' }).catch(() => false))) {
          await new Promise((r) => setTimeout(r, 200));
        }
        const refused = await ipc.invoke('dedup_delete', { request: { ...all, planToken: first.preview.token } })
          .then(() => 'accepted', (err) => String(err));
        console.log('dedup-refused ' + refused);
        const again = await ipc.invoke('dedup_delete', { request: { ...all, preview: true } });
        const done = await ipc.invoke('dedup_delete', { request: { ...all, planToken: again.preview.token } });
        console.log('dedup-deleted ' + done.deletedCount);
      } catch (err) {
        console.log('dedup-deleted failed ' + err);
      }
    });
    const keepRules = { folderIds: [], preferFormat: 'ignore', preferredDate: 'modifiedEarliest', preferredSize: 'ignore' };
    ipc.invoke('dedup_start_scan', { groupRawPairs: false, keepRules })
      .catch((err) => console.log('dedup-scan-final refused ' + err));
EOF

export VYX_TEST_SCRIPT="$work/script.js"

# The copies are the later files, so the rule "modified earliest" keeps the originals.
touch -d '+1 minute' "$work"/photos/copies/*.jpg
(cd "$work/photos" && sha256sum photo-*.jpg IMG_*.JPG > "$work/originals.sha")
# Rewrites one byte near the end of a file in place and puts its size and time back.
cat > "$work/edit.py" <<'PY'
import os, sys
path = sys.argv[1]
st = os.stat(path)
data = bytearray(open(path, "rb").read())
data[-3] ^= 0xFF
open(path, "r+b").write(data)
os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
PY

# Indexing, the scan and the deletions are given until 200 s after the start, a limit for a busy machine.
timeout 225 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$WORK/out" 2>&1 &
  pid=$!
  end=$((SECONDS + 200))
  edited=0
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    if [ "$edited" = 0 ] && grep -q "dedup-edit-now" "$WORK/out"; then
      /usr/bin/python3 "$WORK/edit.py" "$WORK/photos/copies/photo-3.jpg"
      : > "$WORK/edited"
      edited=1
    fi
    grep -q "dedup-deleted\\|dedup-scan-final refused" "$WORK/out" && break
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  true'
final="$(grep -o 'dedup-scan-final.*' "$work/out" | head -n 1)"
refused="$(grep -o 'dedup-refused.*' "$work/out" | head -n 1)"
deleted="$(grep -o 'dedup-deleted.*' "$work/out" | head -n 1)"
echo "window_dedup: ${final:-no final status}; ${refused:-no refusal}; ${deleted:-no deletion}"
trash="$work/home/.local/share/Trash"
ok=1
echo "$final" | grep -q '"state":"finished"' && echo "$final" | grep -q '"groups":12,' || ok=0
echo "$refused" | grep -q 'dedup_plan_changed' || ok=0
[ "$deleted" = "dedup-deleted 11" ] || ok=0
[ "$(ls "$trash/info" 2>/dev/null | grep -c '\.trashinfo$')" = 11 ] || { echo "window_dedup: trash holds $(ls "$trash/info" 2>/dev/null | wc -l) entries"; ok=0; }
[ "$(ls "$work/photos/copies")" = "photo-3.jpg" ] || { echo "window_dedup: copies left: $(ls "$work/photos/copies" | tr '\n' ' ')"; ok=0; }
(cd "$work/photos" && sha256sum --quiet -c "$work/originals.sha") || ok=0
[ "$ok" = 1 ] && exit 0
tail -n 20 "$work/out" 2>/dev/null
exit 1
