#!/usr/bin/env bash
# Deleting in the real program (WebKitGTK) under Xvfb. A first run indexes an album: a Live
# Photo (IMG_1.JPG with IMG_1.MOV sharing a content identifier, its .aae and an XMP of its own),
# a RAW+JPEG pair (IMG_2.DNG with IMG_2.JPG, pairs grouped) and OTHER.JPG. The second run's start-up script deletes the Live
# Photo (delete_file) and, with scope "raw", the RAW half of the pair (batch_delete_files with
# a selection); the grid then shows IMG_2.JPG and OTHER.JPG with their thumbnails, and the trash
# of the home holds exactly the five files that went.
# Usage: window_delete.sh <vyx binary> <make_dng binary> [screenshot.png]
set -uo pipefail
vyx="$1"
make_dng="$2"
shot="${3:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home delete photos
p="$work/photos"
# The still and the video share an Apple content identifier: the scan pairs them as a camera's.
cid=6A1C2B3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D
convert -size 640x480 plasma:fractal -seed 3 "$p/IMG_1.JPG" &&
  exiftool -q -overwrite_original "-Comment=ContentIdentifier $cid" "$p/IMG_1.JPG" &&
  convert -size 640x480 gradient:green-yellow "$p/IMG_2.JPG" &&
  convert -size 640x480 gradient:blue-red "$p/OTHER.JPG" &&
  "$make_dng" "$p/IMG_2.DNG" &&
  ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mpeg4 -movflags use_metadata_tags \
    -metadata "com.apple.quicktime.content.identifier=$cid" "$p/IMG_1.MOV" ||
  { echo "window_delete: fixtures failed"; exit 1; }
printf '<?xml version="1.0"?><plist><dict/></plist>\n' > "$p/IMG_1.aae"
printf '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n' > "$p/IMG_1.JPG.xmp"
tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
# The interface groups RAW+JPEG pairs: its folder syncs keep the pair.
window_script "config.setGroupRawJpegPairs(true);
    $(js_open_album "$p" Trip)
    while ($tiles < 3) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1500));
    console.log('delete-indexed');" > "$work/index.js"
window_script "config.setGroupRawJpegPairs(true);
    await new Promise((r) => setTimeout(r, 2500));
    const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    const files = await ipc.invoke('get_files_by_ids', { fileIds: [1, 2, 3, 4, 5, 6, 7, 8] });
    const f = Object.fromEntries(files.map((x) => [x.name, x]));
    console.log('delete-pairs ' + f['IMG_1.JPG'].media_subtype + ' ' + f['IMG_2.DNG'].media_subtype);
    const one = await ipc.invoke('delete_file', { fileId: f['IMG_1.JPG'].id, filePath: f['IMG_1.JPG'].file_path, groupRawPairs: true });
    console.log('delete-one ' + JSON.stringify(one));
    const libraryId = (await ipc.invoke('get_app_config', {})).current_library_id;
    const raw = await ipc.invoke('batch_delete_files', {
      files: [{ fileId: f['IMG_2.DNG'].id, filePath: f['IMG_2.DNG'].file_path }], permanently: false, groupRawPairs: true,
      selection: { libraryId, scope: 'raw', companions: [{ fileId: f['IMG_2.JPG'].id, filePath: f['IMG_2.JPG'].file_path }] } });
    console.log('delete-raw ' + JSON.stringify(raw));
    // The album opened again, as the user would: its list is read anew.
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    library.album.activateTick = (library.album.activateTick || 0) + 1;
    for (let i = 0; i < 400 && !($tiles === 2 && $pictures === 2); i++) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1000));
    console.log('delete-shown ' + $tiles + ' ' + $pictures);" > "$work/delete.js"

window_run "$work/index.js" delete-indexed "$work/out1"
grep -q delete-indexed "$work/out1" || { echo "window_delete: indexing did not finish"; tail -n 20 "$work/out1"; exit 1; }

window_run "$work/delete.js" delete-shown "$work/out2" "$shot"
trashed="$(ls "$work/home/.local/share/Trash/files" 2>/dev/null | sort | tr '\n' ' ')"
left="$(ls "$p" | sort | tr '\n' ' ')"
shown="$(grep -o 'delete-shown [0-9]* [0-9]*' "$work/out2" | head -n 1)"
echo "window_delete: $(grep -o 'delete-one .*' "$work/out2" | head -n 1); $(grep -o 'delete-raw .*' "$work/out2" | head -n 1)"
echo "window_delete: ${shown:-not shown}; trash: ${trashed:-empty}; left: $left"
if [ "$shown" = "delete-shown 2 2" ] && [ "$trashed" = "IMG_1.JPG IMG_1.JPG.xmp IMG_1.MOV IMG_1.aae IMG_2.DNG " ] &&
   [ "$left" = "IMG_2.JPG OTHER.JPG " ]; then
  exit 0
fi
tail -n 20 "$work/out2"
exit 1
