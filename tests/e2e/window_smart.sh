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
. "$here/window_lib.sh"
window_home smart
"$here/../fixtures/make_catalog_album.sh" "$work/photos" > /dev/null || { echo "window_smart: fixtures failed"; exit 1; }

script() {  # script <body>: runs once the library state is loaded
  window_script "const q = (s) => document.querySelector(s);
    const choose = (s, v) => { const e = q(s); e.value = v; e.dispatchEvent(new Event('change', { bubbles: true })); };
    $1"
}
script "$(js_scan_album "$work/photos" Catalog)
    const files = await ipc.invoke('get_query_files', { params: { searchFileName: '', searchFileType: 0, sortType: 3, sortOrder: 0,
      searchAllSubfolders: '', searchFolder: '', startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0,
      make: '', model: '', lensMake: '', lensModel: '', locationAdmin1: '', locationName: '', isFavorite: false, rating: -1,
      cullingFlag: -1, tagId: 0, personId: 0 }, offset: 0, limit: 100 });
    for (const f of files) if (f.name === 'paris_03.jpg' || f.name === 'home_05.jpg') await ipc.invoke('set_file_rating', { fileId: f.id, rating: 4 });
    console.log('smart-uuid ' + (typeof crypto.randomUUID));
    config.leftPanel.show = true;
    config.main.sidebarIndex = 2;
    await until(() => q('[data-testid=\"smart-album-add\"]'), 120000, 'the add button');
    q('[data-testid=\"smart-album-add\"]').click();
    await until(() => q('[data-testid=\"smart-edit-name\"]'), 120000, 'the editor');
    const name = q('[data-testid=\"smart-edit-name\"]');
    name.value = 'Rated';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-field\"]', 'rating');
    await sleep(100);
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-operator\"]', 'gte');
    await sleep(100);
    choose('[data-testid=\"smart-rule-0\"] [data-testid=\"rule-rating\"]', '4');
    await sleep(100);
    q('[data-testid=\"smart-edit-ok\"]').click();
    await until(() => [...document.querySelectorAll('[data-testid=\"smart-album-name\"]')].some((e) => e.textContent.trim() === 'Rated'),
      120000, 'the new album in the list');
    console.log('smart-made');" > "$work/make.js"
script "config.leftPanel.show = true;
    config.main.sidebarIndex = 2;
    const row = await until(() => [...document.querySelectorAll('[data-smart-album]')].find((e) => e.textContent.includes('Rated')),
      120000, 'the smart album after the restart');
    const count = await until(() => row.querySelector('[data-testid=\"smart-album-count\"]').textContent.trim(), 120000, 'its count');
    const saved = library.smartAlbums.find((a) => a.name === 'Rated');
    console.log('smart-found count=' + count + ' id=' + typeof saved.id);" > "$work/find.js"

# The state is written a moment after the change: the first run ends once it is in the home.
OUT="$work/out1" WINDOW_TIMEOUT=280 window_xvfb "$work/make.js" '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for i in $(seq 1 240); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e smart-made -e smart-failed "$OUT" && break; done
  for i in $(seq 1 20); do grep -rqs "\"Rated\"" "$HOME/.config" "$HOME/.local/share" && break; sleep 1; done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'
grep -q smart-made "$work/out1" || { echo "window_smart: the album was not made"; grep smart- "$work/out1"; tail -n 20 "$work/out1"; exit 1; }
grep -rqs '"Rated"' "$work/home/.config" "$work/home/.local/share" || { echo "window_smart: the album was not saved"; exit 1; }
WINDOW_TIMEOUT=280 WINDOW_WAIT=240 window_run "$work/find.js" smart-found "$work/out2" "$work/list.png"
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
