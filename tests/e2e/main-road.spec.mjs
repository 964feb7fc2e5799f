// The main road on the real back end, as a user meets it on the first day: the welcome page, a
// new album from a folder, its scan with progress, thumbnails in name order, selection and
// ratings stored in the library, the folder tree, and a second scan that finds all current.
// Screenshots 01-welcome … 06-tree are kept.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, refusedRequests, pinia, ipc, sql } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 90000;
const PHASES = ['discovering', 'preparing_previews', 'preparing_search', 'complete'];

const numberOf = (name) => Number(/p(\d{3})\./.exec(name)?.[1] ?? NaN);

/** Name, hue at a quarter of the thumbnail, placeholder flag of every tile in view. */
const visibleTiles = (page) => page.evaluate(() => {
  const grid = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
  const out = [];
  for (const el of document.querySelectorAll('[data-testid="tile"], [data-testid="tile-placeholder"]')) {
    const r = el.getBoundingClientRect();
    if (r.bottom <= grid.top || r.top >= grid.bottom) continue;
    const img = el.querySelector('[data-testid="tile-image"]');
    let hue = null;
    if (img && img.complete && img.naturalWidth > 0) {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const [R, G, B] = g.getImageData(Math.floor(c.width / 4), Math.floor(c.height / 4), 1, 1).data;
      const max = Math.max(R, G, B), min = Math.min(R, G, B), d = max - min;
      hue = d === 0 ? 0 : max === R ? (60 * ((G - B) / d) + 360) % 360 : max === G ? 60 * ((B - R) / d) + 120 : 60 * ((R - G) / d) + 240;
    }
    out.push({ name: el.textContent.trim().split(/\s+/)[0], placeholder: el.dataset.testid === 'tile-placeholder', hasImage: !!img, hue });
  }
  return out;
});

test('add an album, watch it scan, browse it in name order, select, rate and walk its folders', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-main-road-'));
  const photos = join(root, 'Road Trip');
  execFileSync(join(here, '../fixtures/make_main_road.sh'), [photos], { stdio: 'inherit' });
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.setViewportSize({ width: 1280, height: 800 });
      // The specs after this one share the test host's library: the album leaves it again (its
      // folder stays on disk, and is removed with the temporary folder below).
      let albumId = null;
      try {
        // a. The empty library welcomes.
        await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
        await keepScreenshot(page, '01-welcome');

        // b. The folder dialog answers with the fixture folder; the editor counts what a scan takes in.
        const queued = await page.evaluate((p) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([p]))).then((r) => r.json()), photos);
        assertEqual(queued, { queued: 1 }, 'dialog answer queued');
        await page.evaluate(() => {
          window.__road = { progress: [] };
          window.__VYX_IPC__.listen('index_progress', (e) => window.__road.progress.push(e.payload));
          window.__VYX_IPC__.listen('index_finished', (e) => (window.__road.finished = e.payload));
        });
        await page.click('[data-testid="welcome-add-album"]');
        await page.waitForSelector('[data-testid="album-edit-ok"]', { timeout: TIMEOUT });
        assertEqual((await page.textContent('[data-testid="album-edit-folder"]')).trim(), photos, 'editor folder');
        assertEqual(await page.inputValue('[data-testid="album-edit-name"]'), 'Road Trip', 'editor name');
        await page.waitForFunction(() => /^64 files/.test(document.querySelector('[data-testid="album-edit-to-scan"]')?.textContent.trim() ?? ''), null, { timeout: TIMEOUT });
        const log = await page.evaluate(() => fetch('/__vyx/ctl/dialog-log').then((r) => r.json()));
        assertEqual(log, [{ kind: 'open', title: 'Select folder' }], 'dialogs shown');
        await keepScreenshot(page, '02-editor');
        await page.click('[data-testid="album-edit-ok"]');

        // c. The row scans, the bar and the status text move, the live list grows.
        const row = await page.waitForSelector('[data-testid^="album-row-"]', { timeout: TIMEOUT });
        albumId = Number((await row.getAttribute('data-testid')).replace('album-row-', ''));
        await page.waitForFunction(() => document.querySelector('[data-testid="scan-progress"]') !== null || window.__road.finished, null, { timeout: SCAN_TIMEOUT });
        // The status text follows the shown album, which the content view takes up a page update after the
        // row appears; wait for the text (or the end of a short scan), then read row, bar and text at once.
        await page.waitForFunction(() => window.__road.finished || /Discovering|Preparing|Scan/.test(document.querySelector('[data-testid="scan-status"]')?.textContent ?? ''), null, { timeout: SCAN_TIMEOUT });
        const seen = await page.evaluate((id) => {
          const bar = document.querySelector('[data-testid="scan-progress"] > div');
          return {
            finished: !!window.__road.finished,
            state: document.querySelector(`[data-testid="album-row-${id}"]`)?.getAttribute('data-scan-state'),
            width: bar ? parseFloat(bar.style.width) : null,
            status: document.querySelector('[data-testid="scan-status"]')?.textContent ?? '',
          };
        }, albumId);
        const scanning = !seen.finished && seen.width !== null;
        if (scanning) {
          assertEqual(seen.state, 'scanning', 'row state while scanning');
          assert(seen.width >= 1, `progress bar at ${seen.width}%`);
          assert(/Discovering|Preparing|Scan/.test(seen.status), `status text: ${seen.status}`);
          await keepScreenshot(page, '03-scanning');
        }

        // d. The scan ends: queue empty, bar gone, cover shown, the list holds the album's files.
        await page.waitForFunction(() => !!window.__road.finished, null, { timeout: SCAN_TIMEOUT });
        const progress = await page.evaluate(() => window.__road.progress);
        let last = 0;
        for (const p of progress) {
          const at = PHASES.indexOf(p.phase);
          assert(at >= last, `phase went back: ${JSON.stringify(progress.map((x) => x.phase))}`);
          last = at;
        }
        await page.waitForFunction(() => !document.querySelector('[data-testid="scan-progress"]'), null, { timeout: TIMEOUT });
        const index = await pinia(page, 'libraryStore', 'return JSON.parse(JSON.stringify(store.index))');
        assertEqual([index.albumQueue, index.status], [[], 0], 'queue after the scan');
        await page.waitForFunction((id) => {
          const img = document.querySelector(`[data-testid="album-row-${id}"] [data-testid="album-cover"]`);
          return img && img.complete && img.naturalWidth > 0;
        }, albumId, { timeout: TIMEOUT });
        const album = await ipc(page, 'get_album', { albumId });
        await page.waitForFunction((n) => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === n, album.total, { timeout: TIMEOUT });
        assert(album.total >= 62, `album total ${album.total}`);

        // e. Name order: tile 1 is p001, every thumbnail has its picture's hue.
        await pinia(page, 'configStore', 'store.search.sortType = 3; store.search.sortOrder = 0');
        await page.waitForFunction(() => /p001\.jpg/.test(document.querySelector('[data-index="0"]')?.textContent ?? ''), null, { timeout: TIMEOUT });
        await page.waitForTimeout(2000);
        let tiles = await visibleTiles(page);
        assert(tiles.length > 10, `tiles in view: ${tiles.length}`);
        for (const t of tiles) {
          assert(!t.placeholder, `placeholder in view: ${JSON.stringify(t)}`);
          if (t.name.startsWith('z-broken')) { assert(!t.hasImage, 'the broken file keeps the no-thumbnail icon'); continue; }
          const n = numberOf(t.name);
          const want = (6 * n) % 360;
          const off = Math.min(Math.abs(t.hue - want), 360 - Math.abs(t.hue - want));
          assert(t.hue !== null && off <= 10, `${t.name}: hue ${t.hue}, expected ${want}`);
        }
        await keepScreenshot(page, '04-grid');

        // f. End reaches the last pictures with thumbnails; the page holds only what is near the view.
        await page.click('[data-index="0"]');
        await page.keyboard.press('End');
        await page.waitForTimeout(2000);
        tiles = await visibleTiles(page);
        const p062 = tiles.find((t) => t.name.startsWith('p062'));
        assert(p062 && p062.hasImage && !p062.placeholder, `p062 at the end: ${JSON.stringify(tiles.slice(-3))}`);
        const limit = await page.evaluate(() => {
          const grid = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
          const all = [...document.querySelectorAll('[data-testid="tile"], [data-testid="tile-placeholder"]')].map((e) => e.getBoundingClientRect());
          const top = all[0].top;
          const columns = all.filter((r) => Math.abs(r.top - top) < 1).length;
          const rows = Math.ceil(grid.height / all[0].height) + 1;
          return { inDom: all.length, max: (rows + 8) * columns };
        });
        assert(limit.inDom <= limit.max, `tiles in the page: ${JSON.stringify(limit)}`);

        // g. Click p003, Shift-click p007: five selected, "4" rates them in the library.
        await page.keyboard.press('Home');
        await page.waitForTimeout(500);
        await page.click('[data-index="2"]');
        await page.click('[data-index="6"]', { modifiers: ['Shift'] });
        await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '5 selected', null, { timeout: TIMEOUT });
        await page.keyboard.press('4');
        const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
        const db = info.dbFilePath ?? info.db_file_path;
        assert(db && existsSync(db), `library file: ${db}`);
        const rated = async (rating) => {
          for (let i = 0; i < 50; i++) {
            const names = sql(db, `SELECT name FROM afiles WHERE rating = ${rating} ORDER BY name`);
            if (names) return names.split('\n');
            await page.waitForTimeout(100);
          }
          return [];
        };
        assertEqual(await rated(4), ['p003.jpg', 'p004.jpg', 'p005.jpg', 'p006.jpg', 'p007.jpg'], 'rated 4 in the library');
        await keepScreenshot(page, '05-selection');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid="selection-bar"]', { state: 'detached', timeout: TIMEOUT });
        await page.click('[data-index="9"]');
        await page.keyboard.press('3');
        assertEqual(await rated(3), ['p010.jpg'], 'rated 3');
        await page.keyboard.press('p');
        for (let i = 0; i < 50 && sql(db, "SELECT culling_flag FROM afiles WHERE name = 'p010.jpg'") !== '1'; i++) await page.waitForTimeout(100);
        assertEqual(sql(db, "SELECT culling_flag FROM afiles WHERE name = 'p010.jpg'"), '1', 'picked');

        // h. The tree: down to 2024 › rome, a new folder renamed "trip", a refresh from disk.
        await page.dblclick(`[data-testid="album-row-${albumId}"]`);
        const rome = join(photos, '2024', 'rome');
        await page.click(`[data-testid="folder-row"][data-path="${join(photos, '2024')}"]`);
        await page.focus(`[data-testid="folder-tree-${albumId}"]`);
        await page.keyboard.press('ArrowRight');
        await page.waitForSelector(`[data-testid="folder-row"][data-path="${rome}"]`, { timeout: TIMEOUT });
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowDown');
        await page.waitForFunction((p) => document.querySelector('.folder-row-active')?.dataset.path === p, rome, { timeout: TIMEOUT });
        await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 20, null, { timeout: TIMEOUT });
        const crumbs = await page.$$eval('[data-testid="content-title"] button', (b) => b.map((e) => e.textContent.trim()));
        assertEqual(crumbs, ['Road Trip', '2024', 'rome'], 'breadcrumb');
        await page.click(`[data-testid="folder-row"][data-path="${rome}"]`, { button: 'right' });
        await page.click('[data-context-menu] [data-menu-id="new-folder"]');
        await page.waitForSelector('[data-testid="folder-edit"]', { timeout: TIMEOUT });
        await page.keyboard.press('Enter');
        await page.waitForFunction((p) => document.querySelector('.folder-row-active')?.dataset.path === p, join(rome, 'New folder'), { timeout: TIMEOUT });
        assert(existsSync(join(rome, 'New folder')), 'new folder on disk');
        // The tree reloads the new folder's parent after the creation; a click on the rename button
        // of a row that is replaced meanwhile is lost, so click until the name box opens.
        const newRow = `[data-testid="folder-row"][data-path="${join(rome, 'New folder')}"]`;
        for (let tries = 0; ; tries++) {
          await page.click(`${newRow} [data-testid="folder-rename"]`, { timeout: TIMEOUT });
          if (await page.waitForSelector('[data-testid="folder-edit"]', { timeout: 3000 }).then(() => true, () => false)) break;
          assert(tries < 10, 'the rename box opens');
        }
        await page.fill('[data-testid="folder-edit"]', 'trip');
        await page.keyboard.press('Enter');
        await page.waitForFunction((p) => document.querySelector('.folder-row-active')?.dataset.path === p, join(rome, 'trip'), { timeout: TIMEOUT });
        assert(existsSync(join(rome, 'trip')) && !existsSync(join(rome, 'New folder')), 'renamed on disk');
        // Until the back end refreshes folders from disk, the menu reports the failure instead.
        const refreshBuilt = await ipc(page, 'refresh_album_folders', { albumId: -1, folderPath: '', libraryId: '', groupRawJpegPairs: false })
          .then(() => true, (e) => !/not implemented/i.test(String(e)));
        await page.click(`[data-testid="folder-row"][data-path="${rome}"]`, { button: 'right' });
        await page.click('[data-context-menu] [data-menu-id="refresh"]');
        const refreshed = await page.waitForFunction(() => {
          const text = document.body.textContent;
          return text.includes('Folders refreshed') ? 'ok' : text.includes('Could not refresh the folders') ? 'failed' : null;
        }, null, { timeout: SCAN_TIMEOUT });
        await keepScreenshot(page, '06-tree');
        assertEqual(await refreshed.jsonValue(), refreshBuilt ? 'ok' : 'failed', 'refresh toast');

        // i. A second scan finds everything current: no thumbnail is made again, and the focused
        // file keeps the focus through the scan and the reload after it.
        await page.click(`[data-testid="album-row-${albumId}"]`);
        await page.waitForFunction((n) => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === n, album.total, { timeout: TIMEOUT });
        await page.waitForSelector('[data-testid="tile"][data-index="11"]', { timeout: TIMEOUT });
        await page.click('[data-index="11"]');
        const focusedName = () => page.evaluate(() => document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() ?? null);
        // The click's focus is drawn at the page's next update, which a loaded machine may hold back.
        await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() === 'p012.jpg', null, { timeout: TIMEOUT })
          .catch(() => undefined);
        assertEqual(await focusedName(), 'p012.jpg', 'focused before the second scan');
        // The stored pictures (a file that failed to decode keeps only a failure row, which a scan may try again).
        const thumbRows = () => sql(db, 'SELECT file_id, id, thumb_key, thumb_mtime, thumb_size, updated_at, length(thumb_data) FROM athumbs WHERE error_code = 0 ORDER BY file_id');
        const thumbsBefore = thumbRows();
        assert(thumbsBefore.split('\n').length >= 62, `stored thumbnails: ${thumbsBefore.split('\n').length}`);
        await page.evaluate(() => {
          window.__road.second = { ready: [], finished: null };
          window.__VYX_IPC__.listen('thumbnail_ready', (e) => window.__road.second.ready.push(e.payload));
          window.__VYX_IPC__.listen('index_finished', (e) => (window.__road.second.finished = e.payload));
        });
        await page.click(`[data-testid="album-row-${albumId}"]`, { button: 'right' });
        await page.click('[data-context-menu] [data-menu-id="scan"]');
        await page.waitForFunction(() => !!window.__road.second.finished, null, { timeout: SCAN_TIMEOUT });
        const second = await page.evaluate(() => window.__road.second);
        assertEqual([second.finished.album_id, second.finished.failed], [albumId, 0], 'second scan end');
        // Every stored thumbnail is left as it was, and no notice says a picture changed.
        assertEqual(thumbRows(), thumbsBefore, 'stored thumbnails after the second scan');
        assertEqual(second.ready.filter((r) => r.invalidate !== false), [], 'thumbnail notices that replace a picture');
        await page.waitForFunction(() => !document.querySelector('[data-testid="scan-progress"]'), null, { timeout: TIMEOUT });
        await page.waitForTimeout(1500);
        await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() === 'p012.jpg', null, { timeout: TIMEOUT })
          .catch(() => undefined);
        assertEqual(await focusedName(), 'p012.jpg', 'focused after the second scan');

        // k. Renamed through its editor, then removed through its menu: the back end answers both
        // with null, and the list, the title and the library follow.
        await page.click(`[data-testid="album-row-${albumId}"]`, { button: 'right' });
        await page.click('[data-context-menu] [data-menu-id="edit"]');
        await page.waitForSelector('[data-testid="album-edit-ok"]', { timeout: TIMEOUT });
        await page.fill('[data-testid="album-edit-name"]', 'Road Trip 2024');
        await page.click('[data-testid="album-edit-ok"]');
        await page.waitForFunction((id) => document.querySelector(`[data-testid="album-row-${id}"]`)?.textContent.includes('Road Trip 2024'), albumId, { timeout: TIMEOUT });
        assert(!(await page.textContent('body')).includes('Could not save the album'), 'no save failure shown');
        assertEqual(sql(db, `SELECT name FROM albums WHERE id = ${albumId}`), 'Road Trip 2024', 'stored album name');
        await page.waitForFunction(() => document.querySelector('[data-testid="content-title"]')?.textContent.includes('Road Trip 2024'), null, { timeout: TIMEOUT });
        await page.click(`[data-testid="album-row-${albumId}"]`, { button: 'right' });
        await page.click('[data-context-menu] [data-menu-id="remove"]');
        await page.click('[role="dialog"] button.btn-error');
        await page.waitForFunction((id) => !document.querySelector(`[data-testid="album-row-${id}"]`), albumId, { timeout: TIMEOUT });
        assertEqual(sql(db, 'SELECT COUNT(*) FROM albums'), '0', 'albums left in the library');
        assert(existsSync(join(rome, 'p001.jpg')), 'the album folder stays on disk');
        albumId = null;
      } finally {
        if (albumId !== null) await ipc(page, 'remove_album', { id: albumId }).catch((e) => console.log(`album not removed: ${e}`));
      }
    });
    // j. Nothing left the test host, and the page logged no error.
    assertEqual(refusedRequests(), [], 'requests outside the test host');
    assertEqual(pageErrors, [], 'page errors');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

await run();
