#!/usr/bin/env bash
# Renaming in the real program (WebKitGTK) under Xvfb: a first run indexes an album of twelve
# photos, one of them a Live Photo (IMG_1.JPG with IMG_1.MOV as its row's video, an IMG_1.AAE
# and an IMG_1.JPG.xmp sidecar); the pairing is written into the library between the runs. The
# second run renames the Live Photo to Beach.JPG through rename_file, then renames all twelve
# through preview_batch_rename and batch_rename_files to Trip_01 … Trip_12, and shows the album
# sorted by name. Then the grid holds the twelve new names with their thumbnails, and the video
# and the sidecars carry the new names on disk.
# Usage: window_rename.sh <vyx binary> [screenshot.png]
set -uo pipefail
vyx="$1"
shot="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home rename photos
for i in $(seq 1 12); do
  convert -size 320x240 "plasma:fractal" -seed "$i" "$work/photos/IMG_$i.JPG" || { echo "window_rename: fixtures failed"; exit 1; }
done
ffmpeg -loglevel error -f lavfi -i color=c=gray:s=64x48:d=1 -pix_fmt yuv420p -f mov "$work/photos/IMG_1.MOV" ||
  printf 'not really a video' > "$work/photos/IMG_1.MOV"
printf '<?xml version="1.0"?><plist><dict/></plist>\n' > "$work/photos/IMG_1.AAE"
printf '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n' > "$work/photos/IMG_1.JPG.xmp"

tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
window_script "$(js_open_album "$work/photos" Trip)
    while ($tiles < 12) await new Promise((r) => setTimeout(r, 250));
    console.log('rename-indexed');" > "$work/index.js"
# A tile counts once its thumbnail has been decoded.
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
window_script "const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    const cfg = await ipc.invoke('get_app_config', {});
    const files = await ipc.invoke('get_query_files', { params: { searchFileName: '', searchFileType: 0, sortType: 3, sortOrder: 0,
      randomSeed: 0, searchAllSubfolders: '', searchFolder: '', startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0,
      make: '', model: '', lensMake: '', lensModel: '', locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1,
      tagId: 0, personId: 0, groupBy: 0 }, offset: 0, limit: 0 });
    const still = files.find((f) => f.name === 'IMG_1.JPG');
    const renamed = await ipc.invoke('rename_file', { fileId: still.id, filePath: still.file_path, newName: 'Beach.JPG' });
    console.log('rename-single ' + renamed);
    const ids = files.filter((f) => f.file_type === 1).sort((a, b) => a.name.localeCompare(b.name, 'en', { numeric: true })).map((f) => f.id);
    const options = { name: 'Trip', start: 1, digits: 2 };
    const preview = await ipc.invoke('preview_batch_rename', { libraryId: cfg.current_library_id, fileIds: ids, options });
    console.log('rename-preview ' + preview.items.length + ' ' + preview.errors.length);
    const done = await ipc.invoke('batch_rename_files', { libraryId: cfg.current_library_id, fileIds: ids, options, expected: preview.items });
    console.log('rename-batch ' + done.items.map((i) => i.newName).join(','));
    config.search.sortType = 3;
    config.search.sortOrder = 0;
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    await ipc.emit('albums-refreshed', { albums: [] });
    for (let i = 0; i < 400 && $pictures < 12; i++) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1500));
    console.log('rename-shown ' + $pictures);" > "$work/rename.js"

window_run "$work/index.js" rename-indexed "$work/out1" ""
grep -q rename-indexed "$work/out1" || { echo "window_rename: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }

db="$work/home/.local/share/com.vorenta.vyx/libraries/default.db"
sqlite3 "$db" "UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = (SELECT id FROM afiles WHERE name = 'IMG_1.MOV')
               WHERE name = 'IMG_1.JPG'" || { echo "window_rename: pairing failed"; exit 1; }

window_run "$work/rename.js" rename-shown "$work/out2" "$shot"
grep -o 'rename-[a-z]* .*' "$work/out2" | sed 's/^/window_rename: /'
expected="$(for i in $(seq -w 1 12); do printf 'Trip_%s.JPG\n' "$i"; done)"
on_disk="$(cd "$work/photos" && ls)"
want="$(printf '%s\n' $expected Trip_01.AAE Trip_01.JPG.xmp Trip_01.MOV | sort)"
rows="$(sqlite3 "$db" "SELECT name FROM afiles ORDER BY name" | tr '\n' ' ')"
echo "window_rename: on disk $(echo $on_disk); rows $rows"
shown="$(grep -o 'rename-shown [0-9]*' "$work/out2" | head -n 1 | grep -o '[0-9]*$')"
if [ "${shown:-0}" -ge 12 ] && [ "$(echo "$on_disk" | sort)" = "$want" ] &&
   grep -q "rename-single $work/photos/Beach.JPG" "$work/out2" &&
   [ "$rows" = "Trip_01.JPG Trip_01.MOV Trip_02.JPG Trip_03.JPG Trip_04.JPG Trip_05.JPG Trip_06.JPG Trip_07.JPG Trip_08.JPG Trip_09.JPG Trip_10.JPG Trip_11.JPG Trip_12.JPG " ]; then
  exit 0
fi
tail -n 30 "$work/out2"
exit 1
