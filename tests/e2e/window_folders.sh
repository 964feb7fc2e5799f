#!/usr/bin/env bash
# Folder operations in the real program (WebKitGTK) under Xvfb, in three runs over one home.
# The first run's start-up script makes a folder "Fresh" in album A and renames it "Trip"
# (create_folder, rename_folder); 30 photos are then put into it, and A/Old holds two more. The
# second run adds albums A and B and indexes them. The third moves A/Trip into album B
# (move_folder) and deletes A/Old to the trash (prepare_folder_delete, delete_folder), then opens
# album B: its grid shows keep.jpg and the 30 photos of Trip with thumbnails from album B's cache,
# the folder tree has Trip under B and nothing left under A, and the trash of the home holds Old
# with its two photos.
# Usage: window_folders.sh <vyx binary> [screenshot.png]
set -uo pipefail
vyx="$1"
shot="${2:-}"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home folders photos/A/Old photos/B
a="$work/photos/A"
b="$work/photos/B"
convert -size 320x240 plasma:fractal -seed 5 "$work/master.jpg" || { echo "window_folders: fixtures failed"; exit 1; }
cp "$work/master.jpg" "$b/keep.jpg"
for i in 1 2; do convert "$work/master.jpg" -rotate $((i * 90)) "$a/Old/old_$i.jpg"; done

tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
window_script "const made = await ipc.invoke('create_folder', { path: '$a', folderName: 'Fresh' });
    const renamed = await ipc.invoke('rename_folder', { folderPath: made, newFolderName: 'Trip' });
    console.log('folders-made ' + made + ' ' + renamed);" > "$work/make.js"
window_script "for (const [path, name] of [['$a', 'A'], ['$b', 'B']]) {
      const album = await ipc.invoke('add_album', { folderPath: path, name, description: '',
        fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
      library.index.albumQueue.push(album.id);
    }
    const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    Object.assign(library.album, { id: albums[0].id, selected: true, folderPath: albums[0].path, folderId: null });
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    for (let i = 0; i < 400; i++) {
      const all = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
      if (all.length === 2 && all.every((x) => x.indexed === x.total && x.total > 0)) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    while ($tiles < 32) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1500));
    console.log('folders-indexed');" > "$work/index.js"
window_script "await new Promise((r) => setTimeout(r, 2500));
    const albums = await ipc.invoke('get_all_albums', { refreshAccessibility: false });
    const A = albums.find((x) => x.name === 'A'), B = albums.find((x) => x.name === 'B');
    const moved = await ipc.invoke('move_folder', { folderPath: '$a/Trip', newAlbumId: B.id, newFolderPath: '$b', conflictPolicy: 'keep' });
    console.log('folders-moved ' + moved);
    const libraryId = (await ipc.invoke('get_app_config', {})).current_library_id;
    const token = await ipc.invoke('prepare_folder_delete', { folderPath: '$a/Old', libraryId });
    const gone = await ipc.invoke('delete_folder', { folderPath: '$a/Old', libraryId, expectedIdentity: token });
    console.log('folders-deleted ' + JSON.stringify(gone));
    await ipc.emit('albums-refreshed', { albums: [] });
    Object.assign(library.album, { id: B.id, selected: true, folderPath: B.path, folderId: null });
    library.album.activateTick = (library.album.activateTick || 0) + 1;
    for (let i = 0; i < 400 && !($tiles === 31 && $pictures === 31); i++) await new Promise((r) => setTimeout(r, 250));
    await new Promise((r) => setTimeout(r, 1500));
    // The folder tree of both albums as the pane reads it.
    const names = (node) => [node.name, ...(node.children || []).flatMap(names)];
    const tree = async (path) => names(await ipc.invoke('fetch_folder', { path, isRecursive: true, sort: 0 })).slice(1).join(',');
    console.log('folders-shown ' + $tiles + ' ' + $pictures + ' A:' + await tree('$a') + ' B:' + await tree('$b'));" > "$work/move.js"

window_run "$work/make.js" folders-made "$work/out1"
grep -q "folders-made $a/Fresh $a/Trip" "$work/out1" || { echo "window_folders: no folder made"; tail -n 20 "$work/out1"; exit 1; }
[ -d "$a/Trip" ] && [ ! -e "$a/Fresh" ] || { echo "window_folders: Trip is not on disk"; exit 1; }
for i in $(seq 1 30); do convert "$work/master.jpg" -modulate 100,100,$((i * 6)) "$a/Trip/trip_$i.jpg"; done

window_run "$work/index.js" folders-indexed "$work/out2"
grep -q folders-indexed "$work/out2" || { echo "window_folders: indexing did not finish"; tail -n 20 "$work/out2"; exit 1; }

window_run "$work/move.js" folders-shown "$work/out3" "$shot"
shown="$(grep -o 'folders-shown .*' "$work/out3" | head -n 1)"
trashed="$(ls "$work/home/.local/share/Trash/files/Old" 2>/dev/null | sort | tr '\n' ' ')"
arrived="$(ls "$b/Trip" 2>/dev/null | wc -l)"
echo "window_folders: $(grep -o 'folders-moved .*' "$work/out3" | head -n 1); $(grep -o 'folders-deleted .*' "$work/out3" | head -n 1)"
echo "window_folders: ${shown:-not shown}; in B/Trip: $arrived; trash: ${trashed:-empty}"
if [ "$shown" = "folders-shown 31 31 A: B:Trip" ] && [ "$arrived" = 30 ] && [ ! -e "$a/Trip" ] && [ ! -e "$a/Old" ] &&
   [ "$trashed" = "old_1.jpg old_2.jpg " ]; then
  exit 0
fi
tail -n 30 "$work/out3"
exit 1
