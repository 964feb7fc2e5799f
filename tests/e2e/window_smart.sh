#!/usr/bin/env bash
# Smart albums in the real program (WebKitGTK) under Xvfb. A first run scans the catalog album
# (tests/fixtures/make_catalog_album.sh), rates two of its photos, and makes a smart album
# "Rated" (rating at least 4) through the page's own panel and editor, as a click would; it also
# reports whether the page has crypto.randomUUID. A second start on the same home opens the
# smart album panel and must find "Rated" there with its count of 2 and a text id. The list is
# kept as a screenshot to be looked at.
# Usage: window_smart.sh <vyx binary> [folder for the screenshot]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
keep="${2:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-smart-XXXXXX")"
trap 'sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"
"$here/../fixtures/make_catalog_album.sh" "$work/photos" > /dev/null || { echo "window_smart: fixtures failed"; exit 1; }

script() {  # script <body>: runs once the library state is loaded
  cat <<JS
(function () {
  const go = async () => {
    const root = document.querySelector('#app');
    const app = root && root.__vue_app__;
    const pinia = app && app.config.globalProperties.\$pinia;
    const library = pinia && pinia._s.get('libraryStore');
    const ipc = window.__VYX_IPC__;
    if (!ipc || !library || !library._initialized) return setTimeout(go, 200);
    if (window.__smartStarted) return;
    window.__smartStarted = true;
    const config = pinia._s.get('configStore');
    const until = async (f) => { for (let i = 0; i < 600 && !f(); i++) await new Promise((r) => setTimeout(r, 200)); return f(); };
    const q = (s) => document.querySelector(s);
    const choose = (s, v) => { const e = q(s); e.value = v; e.dispatchEvent(new Event('change', { bubbles: true })); };
    try { $1 } catch (e) { console.log('smart-failed ' + e); }
  };
  setTimeout(go, 300);
})();
JS
}
script "const album = await ipc.invoke('add_album', { folderPath: '$work/photos', name: 'Catalog', description: '',
      fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
    const done = new Promise((r) => ipc.listen('index_finished', () => r()));
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    await done;
    const files = await ipc.invoke('get_query_files', { params: { searchFileName: '', searchFileType: 0, sortType: 3, sortOrder: 0,
      searchAllSubfolders: '', searchFolder: '', startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0,
      make: '', model: '', lensMake: '', lensModel: '', locationAdmin1: '', locationName: '', isFavorite: false, rating: -1,
      cullingFlag: -1, tagId: 0, personId: 0 }, offset: 0, limit: 100 });
    for (const f of files) if (f.name === 'paris_03.jpg' || f.name === 'home_05.jpg') await ipc.invoke('set_file_rating', { fileId: f.id, rating: 4 });
    console.log('smart-uuid ' + (typeof crypto.randomUUID));
    config.leftPanel.show = true;
    config.main.sidebarIndex = 2;
    await until(() => q('[data-testid=\"smart-album-add\"]'));
    q('[data-testid=\"smart-album-add\"]').click();
    await until(() => q('[data-testid=\"smart-edit-name\"]'));
    const name = q('[data-testid=\"smart-edit-name\"]');
    name.value = 'Rated';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-field\"]', 'rating');
    await new Promise((r) => setTimeout(r, 100));
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-operator\"]', 'gte');
    await new Promise((r) => setTimeout(r, 100));
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-rating\"]', '4');
    await new Promise((r) => setTimeout(r, 100));
    q('[data-testid=\"smart-edit-ok\"]').click();
    await until(() => [...document.querySelectorAll('[data-testid=\"smart-album-name\"]')].some((e) => e.textContent.trim() === 'Rated'));
    console.log('smart-made');" > "$work/make.js"
script "config.leftPanel.show = true;
    config.main.sidebarIndex = 2;
    const row = await until(() => [...document.querySelectorAll('[data-smart-album]')].find((e) => e.textContent.includes('Rated')));
    if (!row) throw new Error('no smart album after the restart');
    const count = await until(() => row.querySelector('[data-testid=\"smart-album-count\"]').textContent.trim());
    const saved = library.smartAlbums.find((a) => a.name === 'Rated');
    console.log('smart-found count=' + count + ' id=' + typeof saved.id);" > "$work/find.js"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" WORK="$work"
run() {  # run <script> <output> <word that ends the run>
  VYX_TEST_SCRIPT="$1" OUT="$2" WORD="$3" timeout 280 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for i in $(seq 1 240); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e "$WORD" -e smart-failed "$OUT" && break; done
  # The state is written a moment after the change.
  if [ "$WORD" = smart-made ]; then
    for i in $(seq 1 20); do grep -rqs "\"Rated\"" "$HOME/.config" "$HOME/.local/share" && break; sleep 1; done
  else
    sleep 3
    import -window root "$WORK/list.png" 2>/dev/null
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
}
run "$work/make.js" "$work/out1" smart-made
grep -q smart-made "$work/out1" || { echo "window_smart: the album was not made"; grep smart- "$work/out1"; tail -n 20 "$work/out1"; exit 1; }
grep -rqs '"Rated"' "$work/home/.config" "$work/home/.local/share" || { echo "window_smart: the album was not saved"; exit 1; }
run "$work/find.js" "$work/out2" smart-found
if [ -n "$keep" ] && [ -f "$work/list.png" ]; then mkdir -p "$keep"; cp "$work/list.png" "$keep/window-smart-list.png"; fi
grep smart-uuid "$work/out1"
found="$(grep -o 'smart-found.*' "$work/out2" | head -n1)"
if [ "$found" = "smart-found count=2 id=string" ]; then
  echo "window_smart: $found"
  exit 0
fi
echo "window_smart: after the restart: ${found:-nothing}"
grep smart- "$work/out2"; tail -n 20 "$work/out2"
exit 1
