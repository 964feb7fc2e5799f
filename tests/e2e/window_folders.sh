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
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-folders-XXXXXX")"
trap 'sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/photos/A/Old" "$work/photos/B"
a="$work/photos/A"
b="$work/photos/B"
convert -size 320x240 plasma:fractal -seed 5 "$work/master.jpg" || { echo "window_folders: fixtures failed"; exit 1; }
cp "$work/master.jpg" "$b/keep.jpg"
for i in 1 2; do convert "$work/master.jpg" -rotate $((i * 90)) "$a/Old/old_$i.jpg"; done
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx"

# Waits for the library store, then runs the body with `library` and `ipc` in scope.
script() {
  cat <<JS
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    const ipc = window.__VYX_IPC__;
    if (!ipc || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__started) return;
    window.__started = true;
    try { $1 } catch (e) { console.log('folders-failed ' + e); }
  };
  setTimeout(go, 300);
})();
JS
}
tiles='document.querySelectorAll("[data-testid=\"tile-image\"]").length'
pictures='[...document.querySelectorAll("[data-testid=\"tile-image\"]")].filter((t) => t.naturalWidth > 0).length'
script "const made = await ipc.invoke('create_folder', { path: '$a', folderName: 'Fresh' });
    const renamed = await ipc.invoke('rename_folder', { folderPath: made, newFolderName: 'Trip' });
    console.log('folders-made ' + made + ' ' + renamed);" > "$work/make.js"
script "for (const [path, name] of [['$a', 'A'], ['$b', 'B']]) {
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
script "await new Promise((r) => setTimeout(r, 2500));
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

run() {  # run <script> <marker> <output> [screenshot]
  VYX_TEST_SCRIPT="$1" MARKER="$2" OUT="$3" SHOT="${4:-}" timeout 200 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" \
    -s "-screen 0 1280x800x24" bash -c '
    "$VYX_BIN" > "$OUT" 2>&1 &
    pid=$!
    for i in $(seq 1 150); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e "$MARKER" -e folders-failed "$OUT" && break; done
    if [ -n "$SHOT" ]; then
      for i in $(seq 1 10); do
        sleep 1
        import -window root "$SHOT" 2>/dev/null || continue
        [ "$(stat -c %s "$SHOT")" -gt 25000 ] && break
      done
    fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
}
run "$work/make.js" folders-made "$work/out1"
grep -q "folders-made $a/Fresh $a/Trip" "$work/out1" || { echo "window_folders: no folder made"; tail -n 20 "$work/out1"; exit 1; }
[ -d "$a/Trip" ] && [ ! -e "$a/Fresh" ] || { echo "window_folders: Trip is not on disk"; exit 1; }
for i in $(seq 1 30); do convert "$work/master.jpg" -modulate 100,100,$((i * 6)) "$a/Trip/trip_$i.jpg"; done

run "$work/index.js" folders-indexed "$work/out2"
grep -q folders-indexed "$work/out2" || { echo "window_folders: indexing did not finish"; tail -n 20 "$work/out2"; exit 1; }

run "$work/move.js" folders-shown "$work/out3" "$shot"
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
