#!/usr/bin/env bash
# The real program (WebKitGTK) under Xvfb on a home that a killed move left behind: a first run
# indexes an album (IMG_1.JPG at its root, OTHER.JPG in b/); then, as a move killed after its
# rename, IMG_1.JPG stands at b/IMG_1.JPG with its row still in the root folder, half a staged
# copy beside it and the move's record in the application data. The second start finishes
# nothing and undoes the move: the photo is back in its old folder and shows in the grid with its
# thumbnail, no ".vyx-" name is left and the record is gone.
# Usage: window_killed_move.sh <vyx binary> [screenshot.png]
set -uo pipefail
vyx="$1"
shot="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home killed-move photos/b
convert -size 640x480 plasma:fractal -seed 3 "$work/photos/IMG_1.JPG" &&
  convert -size 640x480 gradient:green-yellow "$work/photos/b/OTHER.JPG" || { echo "window_killed_move: fixtures failed"; exit 1; }

tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
window_script "$(js_open_album "$work/photos" Trip)
    while ($tiles < 2) await new Promise((r) => setTimeout(r, 250));
    console.log('killed-move-indexed');" > "$work/index.js"
# A tile counts once its thumbnail has been decoded.
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
window_script "const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    await ipc.emit('albums-refreshed', { albums: [] });
    for (let i = 0; i < 400 && $pictures < 2; i++) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1000));
    console.log('killed-move-shown ' + $pictures);" > "$work/show.js"

window_run "$work/index.js" killed-move-indexed "$work/out1" ""
grep -q killed-move-indexed "$work/out1" || { echo "window_killed_move: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }

db="$work/home/.local/share/com.vorenta.vyx/libraries/default.db"
src="$work/photos/IMG_1.JPG"
dst="$work/photos/b/IMG_1.JPG"
record="$(python3 - "$db" "$src" "$dst" <<'PY'
import json, os, sqlite3, sys, uuid
db, src, dst = sys.argv[1:]
c = sqlite3.connect(db)
(row, folder), = c.execute("SELECT a.id, a.folder_id FROM afiles a WHERE a.name = 'IMG_1.JPG'")
(target,), = c.execute("SELECT id FROM afolders WHERE path = ?", (os.path.dirname(dst),))
st = os.stat(src)
u = str(uuid.uuid4())
rec = {"kind": "move_files", "phase": "started", "library_id": "default",
       "steps": [{"op": "move", "source": src, "target": dst, "staging": os.path.join(os.path.dirname(dst), ".vyx-move-" + u),
                  "backup": "", "identity": {"device": st.st_dev, "inode": st.st_ino, "size": st.st_size, "mtime_ns": st.st_mtime_ns}}],
       "xmp": [], "rows": [{"id": row, "before": {"folder_id": folder, "name": "IMG_1.JPG"},
                            "after": {"folder_id": target, "name": "IMG_1.JPG"}}]}
folder_of_records = os.path.join(os.environ["XDG_DATA_HOME"], "com.vorenta.vyx", "file-operations", "default")
os.makedirs(folder_of_records, exist_ok=True)
path = os.path.join(folder_of_records, u + ".json")
json.dump(rec, open(path, "w"))
print(path)
PY
)" || { echo "window_killed_move: no record"; exit 1; }
mv "$src" "$dst"
staged="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["steps"][0]["staging"])' "$record")"
head -c 1000 "$dst" > "$staged"

window_run "$work/show.js" "killed-move-shown" "$work/out2" "$shot"
shown="$(grep -o 'killed-move-shown [0-9]*' "$work/out2" | head -n 1)"
left="$(find "$work/photos" -name '.vyx-*')"
echo "window_killed_move: ${shown:-not shown}; $(grep -o 'recovered .*' "$work/out2" | head -n 1)"
if [ "$shown" = "killed-move-shown 2" ] && [ -f "$src" ] && [ ! -e "$dst" ] && [ -z "$left" ] && [ ! -e "$record" ]; then
  exit 0
fi
echo "window_killed_move: old name $( [ -f "$src" ] && echo there || echo missing), new name $( [ -e "$dst" ] && echo there || echo gone), left: ${left:-none}, record $( [ -e "$record" ] && echo kept || echo gone)"
tail -n 20 "$work/out2"
exit 1
