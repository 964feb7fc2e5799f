#!/usr/bin/env bash
# Group moves in the real program (WebKitGTK) under Xvfb, over one home, in four runs. Album A
# holds 20 Live Photos (IMG_00nn.jpg with its IMG_00nn.mov, one content identifier in both, and
# an XMP sidecar each) in A/trip and 300 photos in A/many; album B holds B/dest with one photo.
#   1. Both albums are added and indexed.
#   2. A start-up script moves the 20 stills into B/dest in one transfer batch (begin, 20
#      move_file, end): the videos and sidecars follow, and album B's grid shows its photo and the
#      20 with thumbnails (screenshot kept), while A/trip holds nothing on disk or in the library.
#   3. A start-up script moves the 300 photos of A/many into B/dest one by one in a batch; the
#      program is killed with SIGKILL once 100 have moved (the rest paced 20 ms apart, so that the
#      kill lands inside the batch however fast the machine moves them).
#   4. Started again, the program recovers: every photo is on disk exactly once, no ".vyx-" name
#      is left, each folder's rows are the files in it, and album A's grid counts every photo left
#      there and draws its tiles with their thumbnails.
# Usage: window_batch_move.sh <vyx binary> [screenshot.png]
set -uo pipefail
vyx="$1"
shot="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home batch-move photos/A/trip photos/A/many photos/B/dest
db="$work/home/.local/share/com.vorenta.vyx/libraries/default.db"
a="$work/photos/A"
b="$work/photos/B"
convert -size 320x240 plasma:fractal -seed 9 "$work/master.jpg" &&
  convert "$work/master.jpg" -negate "$b/dest/keep.jpg" || { echo "window_batch_move: fixtures failed"; exit 1; }
for i in $(seq -w 1 20); do
  cid="5B1E7C2A-3D4F-4A6B-9C8D-7E6F5A4B30$i"
  convert "$work/master.jpg" -modulate 100,100,$((10#$i * 9)) "$a/trip/IMG_00$i.jpg" &&
    exiftool -q -overwrite_original "-Comment=ContentIdentifier $cid" "$a/trip/IMG_00$i.jpg" &&
    ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mpeg4 -movflags use_metadata_tags \
      -metadata "com.apple.quicktime.content.identifier=$cid" "$a/trip/IMG_00$i.mov" &&
    printf '<x:xmpmeta xmlns:x="adobe:ns:meta/"><!-- %s --></x:xmpmeta>\n' "$i" > "$a/trip/IMG_00$i.xmp" ||
    { echo "window_batch_move: Live Photo $i failed"; exit 1; }
done
for i in $(seq 1 300); do
  cp "$work/master.jpg" "$a/many/m$i.jpg" && printf '%s' "$i" >> "$a/many/m$i.jpg"
done

tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
show='async (name) => {
      const albums = await ipc.invoke("get_all_albums", { refreshAccessibility: false });
      const x = albums.find((y) => y.name === name);
      Object.assign(library.album, { id: x.id, selected: true, folderPath: x.path, folderId: null });
      library.album.activateTick = (library.album.activateTick || 0) + 1;
    }'
window_script "for (const [path, name] of [['$a', 'A'], ['$b', 'B']]) {
      const album = await ipc.invoke('add_album', { folderPath: path, name, description: '',
        fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
      library.index.albumQueue.push(album.id);
    }
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    for (let i = 0; i < 1200; i++) {
      const all = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
      if (all.length === 2 && all.every((x) => x.indexed === x.total && x.total > 0)) break;
      await sleep(250);
    }
    await sleep(1500);
    console.log('batch-move-indexed');" > "$work/index.js"
# The Live Photos are paired at the end of the scan: the program runs until their rows say so.
paired() {
  python3 -c 'import sqlite3,sys
try: print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM afiles WHERE media_subtype = ?", ("live_photo",)).fetchone()[0])
except Exception: print(0)' "$db"
}
export -f paired
export db
WINDOW_TIMEOUT=420 window_while "$work/index.js" batch-move-indexed \
  'for i in $(seq 1 480); do grep -q batch-move-indexed "$out" && [ "$(paired)" = 20 ] && break; sleep 0.5; done'
mv "$work/out2" "$work/out1"
grep -q batch-move-indexed "$work/out1" || { echo "window_batch_move: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }
[ "$(paired)" = 20 ] || { echo "window_batch_move: $(paired) of the 20 Live Photos paired"; tail -n 20 "$work/out1"; exit 1; }

# The calls as the interface sends them: ids and paths of the rows, the folder's row.
calls() {  # calls FOLDER_PATH NAME_GLOB
  python3 - "$db" "$1" "$2" "$b/dest" <<'PY'
import json, sqlite3, sys
db, folder, glob, dest = sys.argv[1:]
c = sqlite3.connect(db)
(dest_id,), = c.execute("SELECT id FROM afolders WHERE path = ?", (dest,))
rows = c.execute("SELECT a.id, a.name FROM afiles a JOIN afolders f ON f.id = a.folder_id "
                 "WHERE f.path = ? AND a.name GLOB ? ORDER BY a.name", (folder, glob)).fetchall()
print(json.dumps({"dest": dest_id, "files": [[i, folder + "/" + n] for i, n in rows]}))
PY
}
trip="$(calls "$a/trip" '*.jpg')"
[ "$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])["files"]))' "$trip")" = 20 ] ||
  { echo "window_batch_move: the 20 stills are not indexed: $trip"; exit 1; }
many="$(calls "$a/many" '*')"

moves='async (plan, after) => {
      const batchId = await ipc.invoke("begin_file_transfer_batch", {});
      let moved = 0;
      for (const [fileId, filePath] of plan.files) {
        await ipc.invoke("move_file", { fileId, filePath, newFolderId: plan.dest, newFolderPath: "'"$b/dest"'",
          conflictPolicy: "keep", batchId, groupRawPairs: true });
        await after(++moved);
      }
      await ipc.invoke("end_file_transfer_batch", { batchId });
      return moved;
    }'
window_script "await sleep(2500);
    const moves = $moves;
    const moved = await moves($trip, () => {});
    await ipc.emit('albums-refreshed', { albums: [] });
    await ($show)('B');
    for (let i = 0; i < 400 && !($tiles === 21 && $pictures === 21); i++) await sleep(250);
    await sleep(1500);
    console.log('batch-move-shown ' + moved + ' ' + $tiles + ' ' + $pictures);" > "$work/move.js"
window_run "$work/move.js" batch-move-shown "$work/out2" "$shot"
shown="$(grep -o 'batch-move-shown .*' "$work/out2" | head -n 1)"
dest_files="$(ls "$b/dest" | grep -c '^IMG_00')"
trip_left="$(ls -A "$a/trip" | wc -l)"
trip_rows="$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM afiles a JOIN afolders f ON f.id=a.folder_id WHERE f.path=?", (sys.argv[2],)).fetchone()[0])' "$db" "$a/trip")"
echo "window_batch_move: ${shown:-not shown}; IMG_00* in B/dest: $dest_files, left in A/trip: $trip_left files, $trip_rows rows"
[ "$shown" = "batch-move-shown 20 21 21" ] && [ "$dest_files" = 60 ] && [ "$trip_left" = 0 ] && [ "$trip_rows" = 0 ] ||
  { tail -n 20 "$work/out2"; exit 1; }

# The 300 moves, killed once 100 have gone.
window_script "await sleep(2500);
    const moves = $moves;
    // After the hundredth the moves go on at a pace the watcher (one look a second) can catch:
    // unpaced, the other 200 end within its second on an idle machine.
    await moves($many, async (n) => {
      if (n === 100) console.log('batch-move-hundred');
      if (n >= 100) await sleep(20);
    });
    console.log('batch-move-all');" > "$work/kill.js"
window_while "$work/kill.js" batch-move-hundred 'kill -KILL "$pid"; sleep 1'
grep -q batch-move-hundred "$work/out2" || { echo "window_batch_move: the 300 moves did not reach 100"; tail -n 20 "$work/out2"; exit 1; }
grep -q batch-move-all "$work/out2" && { echo "window_batch_move: the moves ended before the kill"; exit 1; }

# The start after the kill recovers first of all; then the files on disk and the rows of each folder.
window_script "await sleep(4000);
    console.log('batch-move-started');" > "$work/start.js"
window_run "$work/start.js" batch-move-started "$work/out3"
report="$(python3 - "$db" "$a/many" "$b/dest" <<'PY'
import os, sqlite3, sys
db, many, dest = sys.argv[1:]
c = sqlite3.connect(db)
out, seen, hidden = [], {}, 0
for folder in (many, dest):
    names = os.listdir(folder)
    hidden += len([n for n in names if n.startswith(".vyx-")])
    disk = sorted(n for n in names if n.startswith("m"))
    rows = sorted(n for (n,) in c.execute("SELECT a.name FROM afiles a JOIN afolders f ON f.id = a.folder_id "
                                          "WHERE f.path = ? AND a.name GLOB 'm*'", (folder,)))
    for n in disk: seen[n] = seen.get(n, 0) + 1
    out.append(f"{os.path.basename(folder)}:{len(disk)}:{'rows-match' if disk == rows else 'rows-differ'}")
once = sorted(seen) == sorted(f"m{i}.jpg" for i in range(1, 301)) and set(seen.values()) == {1}
print(" ".join(out), "once" if once else "not-once", f"hidden:{hidden}")
PY
)"
left="$(ls "$a/many" | wc -l)"
echo "window_batch_move: after the kill: $report"
# Album A's grid then counts every photo left in A/many, and each tile it draws has its thumbnail
# (the grid draws only the rows near the view).
total='(document.querySelector("[data-testid=\"content-total\"]") || {}).textContent'
window_script "await sleep(2500);
    await ($show)('A');
    const drawn = () => $tiles > 0 && $tiles === $pictures;
    for (let i = 0; i < 400 && !($total === '$left' && drawn()); i++) await sleep(250);
    await sleep(1000);
    console.log('batch-move-recovered ' + $total + ' ' + (drawn() ? 'drawn' : 'not-drawn'));" > "$work/after.js"
window_run "$work/after.js" batch-move-recovered "$work/out4"
grid="$(grep -o 'batch-move-recovered .*' "$work/out4" | head -n 1)"
echo "window_batch_move: album A shows ${grid:-nothing} of $left"
case "$report" in
  "many:"*":rows-match dest:"*":rows-match once hidden:0") ;;
  *) exit 1 ;;
esac
[ "$grid" = "batch-move-recovered $left drawn" ] || { tail -n 20 "$work/out4"; exit 1; }
exit 0
