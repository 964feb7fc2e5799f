// The map and the calendar on the real back end: an album of 40 small pictures with places in
// Rome, Paris, either side of the 180° meridian near Fiji and near the pole, and capture dates
// over 2019–2025 (tests/fixtures/make_catalog_album.sh map), scanned by a test host of its own
// that runs in Europe/Berlin like the browser. Tiles come from tests/e2e/tile_server.mjs on the
// loopback, whose Tianditu layer "vec" fails; nothing else is reached.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, keepScreenshot, assert, assertEqual, pinia, ipc, addAndScanAlbum, startHost } from './harness.mjs';
import { allowLoopbackServer, allowMediaServer, keepToOrigin } from './guard.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 120000;
const ZONE = 'Europe/Berlin';

async function startTiles() {
  // Tianditu's base layer fails at zoom 4 only.
  const child = spawn(process.execPath, [join(here, 'tile_server.mjs'), '--fail', 'LAYER=vec&STYLE=default&TILEMATRIXSET=w&TILEMATRIX=4&'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const log = [];
  let buf = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the tile server did not start')), 10000);
    child.stdout.on('data', (d) => {
      buf += d;
      const lines = buf.split('\n');
      buf = lines.pop();
      for (const l of lines) {
        const m = /^TILE_SERVER (\d+)/.exec(l);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); } else log.push(l);
      }
    });
  });
  return { origin: `http://127.0.0.1:${port}`, log, stop: () => child.kill() };
}

async function until(cond, what, ms = TIMEOUT) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
}
/** Moves the map as a user's pan and zoom would, and waits for its markers to settle. */
async function view(page, lat, lon, zoom) {
  await page.evaluate(([a, o, z]) => document.querySelector('[data-testid="photo-map-canvas"]').__photoMap.setView([a, o], z, { animate: false }), [lat, lon, zoom]);
  await page.waitForTimeout(700);
}
const markers = (page) => page.$$eval('[data-testid="map-marker"]', (els) => els.map((e) => ({ count: Number(e.dataset.count), source: e.dataset.source })));
const names = (page) => page.$$eval('[data-testid="tile"]', (tiles) => tiles.map((t) => t.querySelector('p')?.textContent.trim()));
async function listed(page, n) {
  await page.waitForFunction((k) => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true' &&
    Number(document.querySelector('[data-testid="content"]')?.dataset.total) === k && document.querySelectorAll('[data-testid="tile"] p').length >= Math.min(k, 1),
  n, { timeout: TIMEOUT });
  return names(page);
}

test('the map and the calendar of a scanned album', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-mapcal-'));
  const photos = join(root, 'Map');
  execFileSync(join(here, '../fixtures/make_catalog_album.sh'), [photos, 'map'], { stdio: 'inherit' });
  const tiles = await startTiles();
  const host = await startHost(join(root, 'home'), { TZ: ZONE });
  const refused = [];
  const pageErrors = [];
  try {
    await withBrowser(async (shared) => {
      const context = await shared.browser().newContext({ timezoneId: ZONE });
      try {
        await keepToOrigin(context, host.origin, refused);
        allowLoopbackServer(context, tiles.origin);
        const page = await context.newPage();
        page.on('pageerror', (e) => pageErrors.push(String(e)));
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.goto(host.url + '&path=' + encodeURIComponent('/'));
        await page.waitForFunction(() => !!window.__VYX_IPC__);
        allowMediaServer(context, await ipc(page, 'original_media_base_url'));
        await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
        await pinia(page, 'configStore', `store.settings.mapTiles = { osm: '${tiles.origin}/osm/{z}/{x}/{y}.png',
          esri: '${tiles.origin}/esri/{z}/{y}/{x}', tianditu: '${tiles.origin}/t{s}/{layer}/wmts' }`);
        await addAndScanAlbum(page, photos, 'Map');
        await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
        await listed(page, 40);
        const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
        const db = info.dbFilePath ?? info.db_file_path;
        assert(db && existsSync(db), `library file: ${db}`);

        // ---- the map: markers over the loopback tiles ----
        await page.click('[data-testid="map-button"]');
        await page.waitForSelector('[data-testid="map-marker"]', { timeout: TIMEOUT });
        assert(await page.isDisabled('[data-testid="grid-size-slider"]'), 'the size slider is disabled on the map');
        assert(await page.isDisabled('[data-testid="selection-button"]'), 'the selection button is disabled on the map');
        await until(() => tiles.log.some((l) => l.startsWith('TILE /osm/')), 'OpenStreetMap tiles from the loopback');
        assertEqual(await page.textContent('[data-testid="map-photo-count"]').then((t) => t.trim()), '38 photos', 'photo count');
        await keepScreenshot(page, 'map-world');

        await view(page, 45, 8, 5);
        let shown = await markers(page);
        assert(shown.some((m) => m.count === 30), `a Rome cluster of 30 at zoom 5: ${JSON.stringify(shown)}`);
        assert(shown.some((m) => m.count === 5), `a Paris cluster of 5: ${JSON.stringify(shown)}`);
        assert(shown.every((m) => m.source === 'overview'), 'overview clusters below zoom 13');
        await keepScreenshot(page, 'map-europe');

        // A cluster opens its files as a list; Back finds the map where it was.
        const before = await page.evaluate(() => {
          const m = document.querySelector('[data-testid="photo-map-canvas"]').__photoMap;
          return { c: m.getCenter(), z: m.getZoom() };
        });
        await page.click('[data-testid="map-marker"][data-count="30"]');
        assertEqual((await listed(page, 30)).length > 0, true, 'the cluster list');
        const title = await page.textContent('[data-testid="content-title"]');
        assert(title.includes('30 photos in view'), `title: ${title}`);
        assert((await names(page)).every((n) => n.startsWith('rome_')), 'only the Rome files');
        await keepScreenshot(page, 'map-cluster-list');
        await page.click('[data-testid="content-back"]');
        await page.waitForSelector('[data-testid="photo-map"]', { state: 'visible', timeout: TIMEOUT });
        const after = await page.evaluate(() => {
          const m = document.querySelector('[data-testid="photo-map-canvas"]').__photoMap;
          return { c: m.getCenter(), z: m.getZoom() };
        });
        // The same view to the pixel: a centre read back from the map's pixels differs in the fourth decimal.
        const round = (v) => ({ lat: v.c.lat.toFixed(2), lng: v.c.lng.toFixed(2), z: v.z });
        assertEqual(round(after), round(before), 'the view after Back');

        // From zoom 13 a small area is clustered from its own files.
        await view(page, 41.9004, 12.5004, 14);
        await page.waitForTimeout(800);
        shown = await markers(page);
        assert(shown.length > 0 && shown.every((m) => m.source === 'details'), `detail markers at zoom 14: ${JSON.stringify(shown)}`);
        assertEqual(shown.reduce((s, m) => s + m.count, 0), 30, 'the Rome files one by one');

        // Either side of 180°: one cluster at zoom 2.
        await view(page, -17.8, 180, 2);
        shown = await markers(page);
        assert(shown.some((m) => m.count === 2), `the Fiji files together: ${JSON.stringify(shown)}`);

        // Close in, the Paris files, about 130 m apart, are single markers; a click focuses one.
        await view(page, 48.8526, 2.3522, 16);
        await page.waitForTimeout(800);
        shown = await markers(page);
        assertEqual(shown.map((m) => `${m.source}:${m.count}`).sort(), Array(5).fill('details:1'), 'single Paris markers at zoom 16');
        // The marker nearest the middle of the map (the answer also holds markers just outside it).
        const spot = await page.evaluate(() => {
          const r = document.querySelector('[data-testid="photo-map"]').getBoundingClientRect();
          const mid = [r.left + r.width / 2, r.top + r.height / 2];
          const boxes = [...document.querySelectorAll('[data-testid="map-marker"] img')].map((i) => i.getBoundingClientRect())
            .map((b) => [b.left + b.width / 2, b.top + b.height / 2]);
          boxes.sort((a, b) => Math.hypot(a[0] - mid[0], a[1] - mid[1]) - Math.hypot(b[0] - mid[0], b[1] - mid[1]));
          return boxes[0];
        });
        await page.mouse.click(spot[0], spot[1]);
        await until(() => page.evaluate(() => /^paris_\d\.jpg$/.test(document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() ?? '')),
          'a Paris file focused');

        // "=" and "-" zoom while the pointer is over the map.
        const box = await page.locator('[data-testid="photo-map"]').boundingBox();
        await page.mouse.move(box.x + 40, box.y + box.height / 2);
        const z0 = Number(await page.getAttribute('[data-testid="photo-map"]', 'data-zoom'));
        await page.keyboard.press('=');
        await until(async () => Number(await page.getAttribute('[data-testid="photo-map"]', 'data-zoom')) === z0 + 1, '"=" zooms in');
        await page.keyboard.press('-');
        await until(async () => Number(await page.getAttribute('[data-testid="photo-map"]', 'data-zoom')) === z0, '"-" zooms out');
        await page.keyboard.press('-');
        await until(async () => Number(await page.getAttribute('[data-testid="photo-map"]', 'data-zoom')) === z0 - 1, '"-" zooms out');

        // The theme asks the imagery tiles; Tianditu with a token asks its own base and labels,
        // and after its first failing tile (zoom 4) the standard tiles once more.
        await page.click('[data-testid="map-theme"]');
        await until(() => tiles.log.some((l) => l.startsWith('TILE /esri/')), 'imagery tiles');
        await page.click('[data-testid="map-theme"]');
        await pinia(page, 'configStore', `store.settings.tiandituToken = 'tok123'; store.settings.mapProvider = 'tianditu'`);
        const tianditu = (layer) => tiles.log.some((l) => l.startsWith('TILE /t') && l.includes(`/${layer}_w/wmts?`) && l.includes(`LAYER=${layer}&`) && l.includes('tk=tok123'));
        await until(() => tianditu('vec') && tianditu('cva'), 'Tianditu base and label tiles');
        const osmTianditu = tiles.log.filter((l) => l.startsWith('TILE /osm/')).length;
        await view(page, 30, 0, 4);
        await until(() => tiles.log.some((l) => l.startsWith('TILE_FAILED /t')), 'the failing Tianditu tile');
        await until(() => tiles.log.filter((l) => l.startsWith('TILE /osm/')).length > osmTianditu, 'the standard tiles after the failure');
        await pinia(page, 'configStore', `store.settings.mapProvider = 'global'`);

        // ---- the calendar ----
        await page.click('[data-testid="map-button"]');
        await page.click('[data-testid="rail-5"]');
        await page.waitForSelector('[data-testid="calendar-year"]', { timeout: TIMEOUT });
        const years = await page.$$eval('[data-testid="calendar-year"]', (els) => els.map((e) => [e.dataset.year, e.querySelector('[data-testid="calendar-count"]').textContent.trim()]));
        const local = execFileSync('sqlite3', ['-readonly', db, "SELECT strftime('%Y', taken_date, 'unixepoch', 'localtime'), COUNT(*) FROM afiles WHERE taken_date >= 86400 GROUP BY 1 ORDER BY 1"],
          { encoding: 'utf8', env: { ...process.env, TZ: ZONE } }).trim().split('\n').map((l) => l.split('|'));
        assertEqual(years, local, 'years and their counts against the library file');
        assertEqual(years.map((y) => y[0]), ['2019', '2020', '2021', '2022', '2023', '2024', '2025'], 'the years');

        // A day taken at 23:30 lists its own file.
        await page.click('[data-year="2022"] [data-testid="calendar-year-toggle"]');
        await page.click('[data-month="2022-11"] [data-testid="calendar-month-toggle"]');
        await page.click('[data-day="2022-11-11"]');
        assertEqual(await listed(page, 1), ['rome_10.jpg'], 'the day of a 23:30 file');

        await page.click('[data-testid="calendar-tab-months"]');
        await page.waitForSelector('[data-testid="calendar-month-cell"][data-heat="1"]', { timeout: TIMEOUT });
        assertEqual(await pinia(page, 'libraryStore', 'return store.calendar'), { year: 2022, month: 11, date: -1 }, 'months keep the month');
        await keepScreenshot(page, 'calendar-months');
        await page.click('[data-testid="calendar-tab-days"]');
        await page.waitForSelector('[data-testid="calendar-day-cell"][data-heat]:not([data-heat="0"])', { timeout: TIMEOUT });
        await keepScreenshot(page, 'calendar-days');

        // The newest year first with the sort reversed.
        await pinia(page, 'configStore', 'store.settings.calendarSort = 1');
        await page.click('[data-testid="calendar-tab-years"]');
        await until(() => page.$eval('[data-testid="calendar-year"]', (e) => e.dataset.year === '2025'), 'newest year first');
        await pinia(page, 'configStore', 'store.settings.calendarSort = 0');

        // A day without geotagged files has an empty map.
        await page.click('[data-year="2020"] [data-testid="calendar-year-toggle"]');
        await page.click('[data-month="2020-3"] [data-testid="calendar-month-toggle"]');
        await page.click('[data-day="2020-3-3"]');
        assertEqual(await listed(page, 1), ['nogps.jpg'], 'the day of the file without a place');
        await page.click('[data-testid="map-button"]');
        await until(async () => (await page.textContent('[data-testid="map-photo-count"]').catch(() => '')).trim() === 'No photos in this area', 'no photos in view');
        await page.click('[data-testid="map-button"]');

        // Its file deleted, the chosen day is cleared on the next load.
        const nogps = (await ipc(page, 'get_query_files', { params: {
          searchFileName: 'nogps', searchFileType: 0, sortType: 0, sortOrder: 0, randomSeed: 1, searchAllSubfolders: '', searchFolder: '', startDate: 0, endDate: 0,
          calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '', lensMake: '', lensModel: '', locationAdmin1: '', locationName: '',
          isFavorite: false, rating: -1, cullingFlag: -1, tagId: 0, personId: 0, groupBy: 0,
        }, offset: 0, limit: 5 }))[0];
        await ipc(page, 'delete_file_permanently', { fileId: nogps.id, filePath: nogps.file_path, groupRawPairs: true });
        await page.click('[data-testid="rail-1"]');
        await page.click('[data-testid="rail-5"]');
        await until(async () => (await pinia(page, 'libraryStore', 'return store.calendar')).year === null, 'the deleted day cleared');

        // A library whose files have no capture date (1 January 1970 counts as none) has an empty calendar.
        const undated = join(root, 'Undated');
        mkdirSync(undated);
        for (const n of ['u1.jpg', 'u2.jpg']) copyFileSync(join(photos, 'epoch.jpg'), join(undated, n));
        const other = await ipc(page, 'add_library', { name: 'Undated' });
        await ipc(page, 'switch_library', { id: other.id });
        await page.reload();
        await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
        await addAndScanAlbum(page, undated, 'Undated');
        await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
        await listed(page, 2);
        await page.click('[data-testid="rail-5"]');
        await page.waitForSelector('[data-testid="calendar-empty"]', { timeout: TIMEOUT });
        assertEqual((await page.textContent('[data-testid="calendar-empty"] p')).trim(), 'No files on this date', 'the empty calendar');
        assertEqual(await page.$$('[data-testid="calendar-year"]').then((x) => x.length), 0, 'no years');

        // A file taken today (in the zone of the page) fills the calendar, and today is marked in the days view.
        const todayDir = join(root, 'Today');
        mkdirSync(todayDir);
        const now = new Date();
        const part = (o) => new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, ...o }).format(now);
        const [y, m, d] = [part({ year: 'numeric' }), part({ month: '2-digit' }), part({ day: '2-digit' })];
        copyFileSync(join(photos, 'epoch.jpg'), join(todayDir, 'today.jpg'));
        execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${y}:${m}:${d} 08:00:00`, join(todayDir, 'today.jpg')]);
        await addAndScanAlbum(page, todayDir, 'Today');
        await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
        await page.click('[data-testid="rail-1"]');
        await page.click('[data-testid="rail-5"]');
        await page.waitForSelector(`[data-testid="calendar-year"][data-year="${y}"]`, { timeout: TIMEOUT });
        await page.click('[data-testid="calendar-tab-days"]');
        await page.waitForSelector('[data-testid="calendar-day-cell"][data-today]', { timeout: TIMEOUT });
        const marked = await page.$$eval('[data-testid="calendar-day-cell"][data-today]', (els) => els.map((e) => [e.dataset.day, e.classList.contains('calendar-today'), e.querySelector('[data-testid="calendar-day-count"]').textContent.trim()]));
        assertEqual(marked, [[`${Number(y)}-${Number(m)}-${Number(d)}`, true, '1']], 'today marked, with its one file');
        await keepScreenshot(page, 'calendar-today');
      } finally {
        await context.close();
      }
    });
    assertEqual(refused, [], 'requests outside the test host and the tile server');
    assertEqual(pageErrors, [], 'page errors');
  } finally {
    host.stop();
    tiles.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

await run();
