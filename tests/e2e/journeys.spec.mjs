// The whole program walked as a user walks it, on the real back end through a test host of this
// suite's own, over the library of tests/fixtures/make_journeys.sh in one temporary home: the album
// added from the welcome page and scanned, browsed by month, calendar, map, tags, cameras and
// places, the quick view, marks and an XMP sidecar, moves, renames and a batch rename, the trash
// and a restore as a file manager does it, a refused move, the image search and the duplicates,
// a restart on the same home and a crash during a large move. Each step checks the disk (sqlite3,
// exiftool, sha256sum) and the page; screenshots journeys-01 … are kept.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, watch, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, startHost, keepScreenshot, assert, assertEqual, sql } from './harness.mjs';
import { keepToOrigin, allowMediaServer, allowLoopbackServer } from './guard.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.VYX_BUILD_DIR || join(here, '../../build');
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 120000;

const work = mkdtempSync(join(tmpdir(), 'vyx-journeys-'));
const home = join(work, 'home');
const lib = join(work, 'Journeys');
const trash = join(home, '.local/share/Trash');
const ls = (d) => (existsSync(d) ? readdirSync(d).filter((n) => !n.startsWith('.')).sort() : []);
const sha = (f) => createHash('sha256').update(readFileSync(f)).digest('hex');
const exif = (file, ...tags) => JSON.parse(execFileSync('exiftool', ['-j', ...tags, file], { encoding: 'utf8' }))[0];

async function until(check, what, ms = TIMEOUT) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The stand-in models of this walk in a folder of its own: the image search's of tests/e2e/run and
// the face models (another suite adds and removes face models in the shared folder).
const FACE_MODELS = ['det_500m.onnx', 'w600k_mbf.onnx'];
function modelsFolder() {
  const dir = join(work, 'models');
  mkdirSync(dir, { recursive: true });
  const shared = process.env.VYX_MODELS_DIR;
  if (shared && existsSync(shared)) for (const f of readdirSync(shared)) if (!FACE_MODELS.includes(f)) copyFileSync(join(shared, f), join(dir, f));
  execFileSync('/usr/bin/python3', [join(here, '../fixtures/make_face_models.py'), join(work, 'face-models')]);
  for (const f of FACE_MODELS) copyFileSync(join(work, 'face-models/models', f), join(dir, f));
  return dir;
}
let hostEnv = {};

// ---- the walk's host, page and library file -------------------------------------------------
const refused = [];
const pageErrors = [];
let host = null;
let page = null;
let db = null;
let albumId = null;
let shot = 0;
const screenshot = (name) => keepScreenshot(page, `journeys-${String(++shot).padStart(2, '0')}-${name}`);

// The page's own storage (the settings live there), carried over a restart as the program keeps
// its webview's data: the new host listens on another port, so the origin is moved along.
let stored = null;
async function closePage() {
  const state = await page.context().storageState().catch(() => null);
  if (state) stored = { origin: host.origin, origins: state.origins };
  await page.context().close().catch(() => {});
}
async function openPage(browser) {
  const storageState = stored && { cookies: [], origins: stored.origins.filter((o) => o.origin === stored.origin).map((o) => ({ ...o, origin: host.origin })) };
  const context = await browser.newContext(storageState ? { storageState } : {});
  await keepToOrigin(context, host.origin, refused);
  const p = await context.newPage();
  p.on('pageerror', (e) => pageErrors.push(String(e)));
  await p.setViewportSize({ width: 1280, height: 800 });
  await p.goto(host.url + '&path=' + encodeURIComponent('/'));
  await p.waitForFunction(() => !!window.__VYX_IPC__);
  const media = await p.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url')).catch(() => null);
  if (typeof media === 'string' && media) allowMediaServer(context, media);
  return p;
}
const ipc = (cmd, args = {}) => page.evaluate(([c, a]) => window.__VYX_IPC__.invoke(c, a), [cmd, args]);
const pinia = (store, fn) => page.evaluate(([s, f]) => {
  const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  return new Function('store', f)(p._s.get(s));
}, [store, fn]);
const rows = (query) => sql(db, query).split('\n').filter(Boolean);
const rowsIn = (folder) => rows(`SELECT f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${folder.replaceAll("'", "''")}' ORDER BY f.name`);
const queueDialog = (answer) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([a]))).then((r) => r.json()), answer);
const total = () => page.evaluate(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total));
const tileNames = () => page.$$eval('[data-testid="tile"]', (tiles) => tiles.map((t) => t.querySelector('p')?.textContent.trim()));
const toast = () => page.textContent('[data-testid="toasts-corner"]').then((s) => s.trim()).catch(() => '');

/** Shows a folder of the album in the content view, expanding the tree down to it. */
async function openFolder(path) {
  const parts = path.slice(lib.length + 1).split('/');
  const tree = `[data-testid="folder-tree-${albumId}"]`;
  if (!(await page.$(tree))) await page.dblclick(`[data-testid="album-row-${albumId}"]`);
  let at = lib;
  for (let i = 0; i < parts.length; i++) {
    at = join(at, parts[i]);
    const row = `[data-testid="folder-row"][data-path="${at}"]`;
    await page.waitForSelector(row, { timeout: TIMEOUT });
    await page.click(row);
    if (i < parts.length - 1) {
      await page.focus(tree);
      await page.keyboard.press('ArrowRight');
    }
  }
  await page.waitForFunction((p) => document.querySelector('.folder-row-active')?.dataset.path === p, path, { timeout: TIMEOUT });
  await page.waitForFunction(() => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true', null, { timeout: TIMEOUT });
}
/** Clicks the tile of the file named, in the shown list; answers its index. */
async function clickTile(name, options = {}) {
  const i = await (await page.waitForFunction((n) =>
    [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.querySelector('p')?.textContent.trim().startsWith(n))?.getAttribute('data-index'),
  name, { timeout: TIMEOUT })).jsonValue();
  await page.click(`[data-testid="tile"][data-index="${i}"]`, options);
  return i;
}
async function moveTo(name, folder) {
  await queueDialog(folder);
  const i = await clickTile(name);
  await page.click(`[data-testid="tile"][data-index="${i}"]`, { button: 'right' });
  await page.hover('[data-context-menu] [data-menu-id="move-copy"]');
  await page.click('[data-context-menu] [data-menu-id="move-to-folder"]');
}

/** The loopback tile server of the map (tile_server.mjs). */
async function startTiles() {
  const child = spawn(process.execPath, [join(here, 'tile_server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const log = [];
  let buf = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the tile server did not start')), 10000);
    child.stdout.on('data', (d) => {
      const lines = (buf + d).split('\n');
      buf = lines.pop();
      for (const l of lines) {
        const m = /^TILE_SERVER (\d+)/.exec(l);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); } else log.push(l);
      }
    });
  });
  return { origin: `http://127.0.0.1:${port}`, log, stop: () => child.kill() };
}
let tiles = null;

/** The names the content view lists once it shows `n` files. */
async function listed(n) {
  await page.waitForFunction((k) => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true' &&
    Number(document.querySelector('[data-testid="content"]')?.dataset.total) === k && document.querySelectorAll('[data-testid="tile"] p').length >= Math.min(k, 1),
  n, { timeout: TIMEOUT });
  return tileNames();
}

// ---- the steps --------------------------------------------------------------------------------
const steps = [];
const step = (name, fn) => steps.push({ name, fn });

step('a. the album added from the welcome page is scanned; its kinds are counted as made', async () => {
  await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
  await screenshot('welcome');
  await ipc('set_xmp_import_settings', { importXmpSidecars: true });
  await pinia('configStore', 'store.setGroupRawJpegPairs(true)');
  await queueDialog(lib);
  await page.evaluate(() => window.__VYX_IPC__.listen('index_finished', (e) => (window.__scanned = e.payload || e)));
  await page.click('[data-testid="welcome-add-album"]');
  await page.waitForSelector('[data-testid="album-edit-ok"]', { timeout: TIMEOUT });
  assertEqual((await page.textContent('[data-testid="album-edit-folder"]')).trim(), lib, 'the editor names the folder');
  assertEqual(await page.inputValue('[data-testid="album-edit-name"]'), 'Journeys', 'the album name');
  await page.click('[data-testid="album-edit-ok"]');
  const row = await page.waitForSelector('[data-testid^="album-row-"]', { timeout: TIMEOUT });
  albumId = Number((await row.getAttribute('data-testid')).replace('album-row-', ''));
  await page.waitForFunction(() => !!window.__scanned, null, { timeout: SCAN_TIMEOUT });
  const info = await ipc('get_library_info', { id: await pinia('libraryStore', 'return store._libraryId') });
  db = info.dbFilePath ?? info.db_file_path;
  assert(db && existsSync(db), `library file ${db}`);
  const kinds = Object.fromEntries(rows('SELECT file_type, COUNT(*) FROM afiles GROUP BY file_type').map((r) => r.split('|').map(Number)));
  // 1 image, 2 video, 3 RAW: the 24 photos, the pair's JPEG, the still of the Live Photo, two
  // graphics, two copies, three colours and six faces; two clips and the Live Photo's video; one DNG.
  // Neither the dot folder nor the notes nor the JPEG cut short is a file of the album.
  assertEqual(kinds, { 1: 39, 2: 3, 3: 1 }, 'files per kind');
  assertEqual(rows("SELECT COUNT(*) FROM afiles WHERE name IN ('x.jpg', 'notes.txt')"), ['0'], 'nothing of the dot folder or the notes');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
  await screenshot('scanned');
});

step('b. browsed by month, calendar, map, tags, cameras and places', async () => {
  // All files, grouped by month: the newest month first.
  await page.click('[data-testid="group-menu"] button');
  await page.getByText('Month', { exact: true }).click();
  await page.waitForSelector('[data-testid="group-header"]', { timeout: TIMEOUT });
  const headers = await page.$$eval('[data-testid="group-header"]', (h) => h.map((e) => e.textContent.trim()));
  // The files without a date of their own are the month of their file times, today.
  assertEqual(headers.slice(0, 2), ['May 202314', 'July 202412'], 'the first months and their counts');
  await screenshot('by-month');
  await page.click('[data-testid="group-menu"] button');
  await page.getByText('None', { exact: true }).click();

  // The map over the loopback tiles: Rome and Oslo, two clusters.
  await page.click('[data-testid="map-button"]');
  await page.waitForSelector('[data-testid="map-marker"]', { timeout: TIMEOUT });
  await page.evaluate(() => document.querySelector('[data-testid="photo-map-canvas"]').__photoMap.setView([50, 11], 4, { animate: false }));
  await page.waitForTimeout(700);
  await until(() => tiles.log.some((l) => l.startsWith('TILE /osm/')), 'map tiles from the loopback');
  const markers = await page.$$eval('[data-testid="map-marker"]', (els) => els.map((e) => Number(e.dataset.count)).sort((a, b) => a - b));
  // Oslo's twelve; Rome's twelve and the two copies.
  assertEqual(markers, [12, 14], 'the clusters of Oslo and Rome');
  await screenshot('map');
  await page.click('[data-testid="map-button"]');

  // The calendar: 2023 › May › 1 May lists p001 alone.
  await page.click('[data-testid="rail-5"]');
  await page.waitForSelector('[data-testid="calendar-year"]', { timeout: TIMEOUT });
  const years = await page.$$eval('[data-testid="calendar-year"]', (els) => els.map((e) => [e.dataset.year, e.querySelector('[data-testid="calendar-count"]').textContent.trim()]));
  assertEqual(years.slice(0, 2), [['2023', '14'], ['2024', '12']], 'the years of the photos');
  await page.click('[data-year="2023"] [data-testid="calendar-year-toggle"]');
  await page.click('[data-month="2023-5"] [data-testid="calendar-month-toggle"]');
  await page.click('[data-day="2023-5-1"]');
  assertEqual(await listed(1), ['p001.jpg'], 'the files of 1 May 2023');
  await screenshot('calendar');

  // Tags: the sidecar's subject.
  await page.click('[data-testid="rail-4"]');
  await page.waitForSelector('[data-testid="tag-panel"] [data-testid="tag-name"]', { timeout: TIMEOUT });
  const tags = await page.$$eval('[data-testid="tag-name"]', (s) => s.map((e) => e.textContent.trim()));
  assertEqual(tags, ['Sidecar'], 'the tag of the sidecar');

  // Cameras: both makes with their counts.
  await page.click('[data-testid="rail-8"]');
  await page.waitForSelector('[data-testid="camera-make"]', { timeout: TIMEOUT });
  const makes = await page.$$eval('[data-testid="camera-make"]', (s) => s.map((e) => e.textContent.trim().replace(/\s+/g, ' ')));
  const counts = rows("SELECT upper(e_make) || count(*) FROM afiles WHERE e_make != '' GROUP BY upper(e_make) ORDER BY 1");
  assertEqual(makes.map((m) => m.replace('›', '')), counts, 'the makes and their counts');
  assertEqual(counts.map((c) => c.replace(/\d+$/, '')), ['CANON', 'NIKON'], 'both cameras');
  await screenshot('cameras');

  // Places: Rome and Oslo.
  await page.click('[data-testid="rail-7"]');
  await page.waitForSelector('[data-testid="location-region"]', { timeout: TIMEOUT });
  const places = await page.$$eval('[data-testid="location-region"]', (s) => s.map((e) => e.textContent.trim().replace(/\s+/g, ' ')));
  assertEqual(places.map((p) => p.replace('›', '')), ['Lazio Italy14', 'Oslo Norway12'], 'the regions of Rome and Oslo');
  assertEqual(rows("SELECT DISTINCT geo_admin1 || '|' || geo_name FROM afiles WHERE name GLOB 'p0*' ORDER BY 1")[1], 'Oslo|Oslo', 'Oslo by name');
  await screenshot('places');
});

const rome = join(lib, '2023/rome');
const oslo = join(lib, '2024/oslo');
const raw = join(lib, 'raw');
const PAIR = ['IMG_0100.dng', 'IMG_0100.jpg', 'IMG_0100.xmp'];
const fileRow = (name, cols) => rows(`SELECT ${cols} FROM afiles WHERE name = '${name}'`)[0];

/** Opens the viewer window with Ctrl+Enter on the focused tile: a second page of the browser. */
async function openViewerWindow() {
  const [viewer] = await Promise.all([page.context().waitForEvent('page', { timeout: TIMEOUT }), page.keyboard.press('Control+Enter')]);
  viewer.on('pageerror', (e) => pageErrors.push(`viewer: ${e}`));
  await viewer.waitForSelector('[data-testid="imageviewer"]', { timeout: TIMEOUT });
  await viewer.setViewportSize({ width: 1200, height: 800 });
  return viewer;
}

step('c. the viewer window on p001, → to p002, and the MP4 playing', async () => {
  await page.click('[data-testid="rail-1"]');
  await openFolder(rome);
  await clickTile('p001.jpg');
  let viewer = await openViewerWindow();
  const pane = '[data-testid="viewer-pane-left"]';
  const shown = () => viewer.getAttribute(pane, 'data-file-id').then(Number);
  await until(async () => (await shown()) === Number(fileRow('p001.jpg', 'id')), 'p001 in the viewer window');
  await viewer.waitForFunction((p) => document.querySelector(`${p} [data-testid="viewer-image-current"]`)?.naturalWidth === 600, pane, { timeout: TIMEOUT });
  await keepScreenshot(viewer, `journeys-${String(++shot).padStart(2, '0')}-viewer-p001`);
  await viewer.keyboard.press('ArrowRight');
  await until(async () => (await shown()) === Number(fileRow('p002.jpg', 'id')), 'p002 after →');
  await viewer.waitForFunction(([p, id]) => Number(document.querySelector(`${p} [data-testid="viewer-image-current"]`)?.dataset.fileId) === id &&
    document.querySelector(`${p} [data-testid="viewer-image-current"]`).naturalWidth > 0, [pane, Number(fileRow('p002.jpg', 'id'))], { timeout: TIMEOUT });
  // The main window follows the viewer's place.
  await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim() === 'p002.jpg', null, { timeout: TIMEOUT });
  await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape').catch(() => {})]);

  await openFolder(join(lib, 'video'));
  await clickTile('clip.mp4');
  viewer = await openViewerWindow();
  await viewer.waitForFunction(() => {
    const v = document.querySelector('[data-testid="viewer-pane-left"] [data-testid="viewer-video"] [data-shown="true"] video');
    return v && !v.paused && v.currentTime > 0.5;
  }, null, { timeout: TIMEOUT });
  await keepScreenshot(viewer, `journeys-${String(++shot).padStart(2, '0')}-viewer-clip`);
  await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape').catch(() => {})]);
  await page.bringToFront();
});

step('d. p006 rated 4, tagged Trip and titled; its new sidecar holds them', async () => {
  await openFolder(rome);
  await clickTile('p006.jpg');
  await page.keyboard.press('4');
  await until(() => fileRow('p006.jpg', 'rating') === '4', 'rating 4 in the library');
  await page.keyboard.press('t');
  await page.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
  await page.click('[data-testid="tagging-new"]');
  await (await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT })).fill('Trip');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid^="tagging-row-"][data-pending="add"]', { timeout: TIMEOUT });
  await page.click('[data-testid="tagging-ok"]');
  await page.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached', timeout: TIMEOUT });
  const trip = () => rows("SELECT f.name FROM afile_tags l JOIN afiles f ON f.id = l.file_id JOIN atags t ON t.id = l.tag_id WHERE t.name = 'Trip'");
  await until(() => trip().join() === 'p006.jpg', 'p006 tagged Trip');
  await page.keyboard.press('m');
  await page.waitForSelector('[data-testid="metadata-dialog"]', { timeout: TIMEOUT });
  await page.fill('[data-testid="metadata-e_title"]', 'Forum at noon');
  await page.click('[data-testid="metadata-save"]');
  await page.waitForSelector('[data-testid="metadata-dialog"]', { state: 'detached', timeout: TIMEOUT });
  await until(() => fileRow('p006.jpg', 'e_title') === 'Forum at noon', 'the title in the library');
  const before = ls(rome).filter((n) => n.endsWith('.xmp'));
  assertEqual(before, [], 'no sidecar yet');
  const i = await clickTile('p006.jpg');
  await page.click(`[data-testid="tile"][data-index="${i}"]`, { button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="save-xmp"]');
  await until(() => ls(rome).some((n) => n.endsWith('.xmp')), 'a sidecar of p006');
  const sidecar = join(rome, ls(rome).find((n) => n.endsWith('.xmp')));
  assert(/^p006\./.test(sidecar.split('/').pop()), `the sidecar is p006's: ${sidecar}`);
  const read = exif(sidecar, '-XMP-xmp:Rating', '-XMP-dc:Subject', '-XMP-dc:Title');
  assertEqual([read.Rating, [].concat(read.Subject), read.Title], [4, ['Trip'], 'Forum at noon'], 'rating, subject and title in the sidecar');
  await screenshot('marked');
});

step('e. the RAW+JPEG pair to oslo and back with its sidecar; p005 renamed; oslo batch-renamed', async () => {
  const pairRows = () => rows("SELECT d.path || '/' || f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE f.name GLOB 'IMG_0100.*' ORDER BY 1");
  assertEqual(pairRows(), [join(raw, 'IMG_0100.dng'), join(raw, 'IMG_0100.jpg')], 'the pair\'s rows');
  await openFolder(raw);
  await moveTo('IMG_0100', oslo);
  await until(() => PAIR.every((n) => existsSync(join(oslo, n))), 'the pair and its sidecar in oslo');
  assertEqual(ls(raw), [], 'nothing of it left in raw');
  await until(() => pairRows().join() === [join(oslo, 'IMG_0100.dng'), join(oslo, 'IMG_0100.jpg')].join(), 'its rows in oslo');
  await page.keyboard.press('Escape');
  await openFolder(oslo);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].filter((t) => t.textContent.includes('IMG_0100')).length === 1, null, { timeout: TIMEOUT });
  await moveTo('IMG_0100', raw);
  await until(() => JSON.stringify(ls(raw)) === JSON.stringify(PAIR), 'the pair back in raw');
  await until(() => pairRows().join() === [join(raw, 'IMG_0100.dng'), join(raw, 'IMG_0100.jpg')].join(), 'its rows back');
  assertEqual(ls(oslo).filter((n) => n.startsWith('IMG_0100')), [], 'nothing of it left in oslo');
  await page.keyboard.press('Escape');

  // F2 on p005.
  await openFolder(rome);
  const p005 = sha(join(rome, 'p005.jpg'));
  await clickTile('p005.jpg');
  await page.keyboard.press('F2');
  const input = await page.waitForSelector('[role="dialog"] input', { timeout: TIMEOUT });
  assertEqual(await input.inputValue(), 'p005', 'the name box holds the base name');
  await input.fill('colosseum');
  await page.keyboard.press('Enter');
  await until(() => existsSync(join(rome, 'colosseum.jpg')) && !existsSync(join(rome, 'p005.jpg')), 'colosseum.jpg on disk');
  assertEqual(sha(join(rome, 'colosseum.jpg')), p005, 'the same bytes');
  await until(() => rowsIn(rome).includes('colosseum.jpg'), 'its row renamed');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"] p')].some((p) => p.textContent.trim() === 'colosseum.jpg'), null, { timeout: TIMEOUT });

  // The twelve of oslo, batch-renamed from the selection menu.
  await openFolder(oslo);
  const contents = ls(oslo).map((n) => sha(join(oslo, n))).sort();
  await clickTile('p013.jpg');
  await page.keyboard.press('Control+A');
  await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '12 selected', null, { timeout: TIMEOUT });
  await page.click('[data-testid="tile"][data-index="0"]', { button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="rename"]');
  await page.fill('[data-testid="batch-rename-name"]', 'oslo');
  await page.selectOption('[data-testid="batch-rename-digits"]', '3');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="batch-rename-table"] td')].some((td) => td.textContent.includes('oslo_001')), null, { timeout: TIMEOUT });
  await screenshot('batch-rename');
  await page.waitForFunction(() => !document.querySelector('[data-testid="batch-rename-ok"]').disabled, null, { timeout: TIMEOUT });
  await page.click('[data-testid="batch-rename-ok"]');
  const want = Array.from({ length: 12 }, (_v, k) => `oslo_${String(k + 1).padStart(3, '0')}.jpg`);
  await until(() => JSON.stringify(ls(oslo)) === JSON.stringify(want), 'oslo_001 … oslo_012 on disk');
  assertEqual(ls(oslo).map((n) => sha(join(oslo, n))).sort(), contents, 'the same twelve files');
  await until(() => JSON.stringify(rowsIn(oslo)) === JSON.stringify(want), 'the rows follow');
  await page.keyboard.press('Escape');
});

/** Puts a trashed file back where its info file says, as a file manager's restore does. */
function restoreFromTrash(name) {
  const info = join(trash, 'info', `${name}.trashinfo`);
  const path = decodeURIComponent(/^Path=(.*)$/m.exec(readFileSync(info, 'utf8'))[1]);
  renameSync(join(trash, 'files', name), path);
  unlinkSync(info);
  return path;
}

step('f. p006 and the Live Photo to the trash, restored from it, found again by "Refresh folders"', async () => {
  const p006 = sha(join(rome, 'p006.jpg'));
  await openFolder(rome);
  await clickTile('p006.jpg');
  // One photo goes without a question.
  await page.keyboard.press('Delete');
  await until(() => !existsSync(join(rome, 'p006.jpg')), 'p006 leaves rome');
  await openFolder(join(lib, 'live'));
  await clickTile('IMG_0200');
  await page.keyboard.press('Delete');
  await page.waitForSelector('[data-testid="delete-summary"]', { timeout: TIMEOUT });
  const summary = await page.textContent('[data-testid="delete-summary"]');
  assert(/\b2\b/.test(summary), `the dialog counts the still and its video: ${summary}`);
  await page.click('[data-testid="delete-confirm"]');
  await until(() => ls(join(lib, 'live')).length === 0, 'both halves leave');
  const inTrash = ls(join(trash, 'files'));
  for (const n of ['p006.jpg', 'IMG_0200.jpg', 'IMG_0200.mov']) {
    assert(inTrash.includes(n), `${n} in the trash: ${inTrash}`);
    assert(existsSync(join(trash, 'info', `${n}.trashinfo`)), `${n} has its trash info`);
  }
  await until(() => rows("SELECT name FROM afiles WHERE name IN ('p006.jpg', 'IMG_0200.jpg', 'IMG_0200.mov')").length === 0, 'their rows go');
  assert(inTrash.includes('p006.jpg.xmp'), `its sidecar went with it: ${inTrash}`);

  for (const n of inTrash) restoreFromTrash(n);
  assertEqual(sha(join(rome, 'p006.jpg')), p006, 'p006 back byte for byte');
  const tileWithImage = (n) => page.waitForFunction((name) => [...document.querySelectorAll('[data-testid="tile"]')]
    .some((t) => t.querySelector('p')?.textContent.trim() === name && t.querySelector('[data-testid="tile-image"]')?.naturalWidth > 0), n, { timeout: TIMEOUT });
  // "Refresh folders" on the album root, as a user does after a restore: it brings every folder
  // below up to date, and the JPEG cut short in the root is told as a file that cannot be read.
  const said = 'Folders refreshed; 1 file could not be read';
  const told = async () => (await toast()).split(said).length - 1;
  const before = await told();
  await page.click(`[data-testid="folder-row"][data-path="${lib}"]`, { button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="refresh"]');
  await page.waitForSelector('[data-context-menu]', { state: 'detached', timeout: TIMEOUT });
  await until(async () => (await told()) > before, `"${said}" for the album root`)
    .catch(async (e) => { throw new Error(`${e.message}: ${await toast()}`); });
  await openFolder(rome);
  await tileWithImage('p006.jpg');
  await openFolder(join(lib, 'live'));
  await tileWithImage('IMG_0200.jpg');
  await until(() => rows("SELECT name FROM afiles WHERE name IN ('p006.jpg', 'IMG_0200.jpg', 'IMG_0200.mov') ORDER BY name").length === 3, 'the three rows again');
  await until(() => fileRow('p006.jpg', "rating || '|' || COALESCE(e_title, '')") === '4|Forum at noon', 'rating and title read from the restored sidecar', 15000)
    .catch((e) => { throw new Error(`${e.message}: ${fileRow('p006.jpg', "rating || '|' || COALESCE(e_title, '')")}`); });
  assertEqual(rows("SELECT f.name FROM afile_tags l JOIN afiles f ON f.id = l.file_id JOIN atags t ON t.id = l.tag_id WHERE t.name = 'Trip'"), ['p006.jpg'], 'Trip on p006 again');
  await screenshot('restored');
});

step('g. a move refused half-way leaves the pair and its sidecar in place, and says why', async () => {
  // Root writes through a folder's mode: there the target is a folder that is gone by the move.
  const root = process.getuid?.() === 0;
  const target = root ? join(work, 'gone') : oslo;
  const before = PAIR.map((n) => sha(join(raw, n)));
  const osloBefore = ls(oslo);
  if (!root) chmodSync(raw, 0o555);
  try {
    await openFolder(raw);
    await moveTo('IMG_0100', target);
    if (root) {
      await page.waitForSelector('[data-testid="msgbox-ok"]', { timeout: TIMEOUT });
      await page.click('[data-testid="msgbox-ok"]');
    }
    await page.waitForFunction(() => [...document.querySelectorAll('[role="status"].alert')].some((t) => /Failed to move/.test(t.textContent)), null, { timeout: TIMEOUT });
    const told = await page.$$eval('[role="status"].alert', (ts) => ts.map((t) => t.textContent.trim()).find((t) => /Failed to move/.test(t)));
    assert(/: \S/.test(told), `the cause follows the error: ${told}`);
    await screenshot('move-refused');
  } finally {
    if (!root) chmodSync(raw, 0o755);
  }
  assertEqual(ls(raw), PAIR, 'the pair and its sidecar stay in raw');
  assertEqual(PAIR.map((n) => sha(join(raw, n))), before, 'byte for byte');
  assertEqual(ls(oslo), osloBefore, 'nothing copied into the target');
  assertEqual(rowsIn(raw), ['IMG_0100.dng', 'IMG_0100.jpg'], 'the rows stay');
  await page.keyboard.press('Escape');
});

step('h. "red" finds the red picture first; the duplicates go after the confirmed plan; two persons, one named Ada', async () => {
  // The album's files, all of them.
  await page.click(`[data-testid="album-row-${albumId}"]`);
  await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) > 30, null, { timeout: TIMEOUT });
  // The stand-in models embed every picture during the scan.
  let found = [];
  await until(async () => {
    found = await ipc('search_similar_images', { params: { searchText: 'red', threshold: 0.1 }, libraryId: null }).catch(() => []);
    return found.length > 0;
  }, 'an answer of the image search');
  assertEqual(found[0].name, 'red.jpg', `the first of "red": ${found.slice(0, 3).map((f) => f.name)}`);

  // Duplicates of the album: the two copies, kept as the older originals.
  const kept = ['p011.jpg', 'p012.jpg'].map((n) => sha(join(rome, n)));
  await page.click('[data-testid="dedup-button"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedup-set"]').length === 2, null, { timeout: TIMEOUT });
  await screenshot('duplicates');
  await page.click('[data-testid="dedup-delete-all"]');
  await page.waitForSelector('[data-testid="dedup-confirm"]', { timeout: TIMEOUT });
  await page.click('[data-testid="dedup-confirm-ok"]');
  await page.waitForFunction(() => !document.querySelector('[data-testid="dedup-confirm"]'), null, { timeout: TIMEOUT });
  await until(() => ls(join(lib, 'dups')).length === 0, 'the copies gone');
  const inTrash = ls(join(trash, 'files'));
  assert(inTrash.includes('p011 copy.jpg') && inTrash.includes('p012 copy.jpg'), `the copies in the trash: ${inTrash}`);
  assertEqual(['p011.jpg', 'p012.jpg'].map((n) => sha(join(rome, n))), kept, 'the kept ones byte for byte');
  await page.click('[data-testid="dedup-button"]');

  // Faces: recognition switched on in the settings window, the album indexed from the people
  // view; the six painted pictures are two persons of three.
  const [settings] = await Promise.all([page.context().waitForEvent('page', { timeout: TIMEOUT }), page.keyboard.press('Control+Comma')]);
  settings.on('pageerror', (e) => pageErrors.push(`settings: ${e}`));
  await settings.waitForSelector('[data-testid="settings-tabs"]', { timeout: TIMEOUT });
  await settings.click('[data-testid="settings-tab-5"]');
  await settings.click('[data-testid="face-toggle"]');
  await until(async () => (await pinia('configStore', 'return store.settings.face.enabled')) === true, 'face recognition on in the main window');
  await Promise.all([settings.waitForEvent('close', { timeout: TIMEOUT }), settings.keyboard.press('Escape').catch(() => {})]);
  await page.bringToFront();
  await page.click('[data-testid="rail-6"]');
  await page.click('[data-testid="person-index-faces"]');
  const personCounts = () => page.$$eval('[data-testid^="person-row-"]', (rs) => rs.map((r) => r.querySelector('span:last-child')?.textContent.trim()));
  await page.waitForSelector('[data-testid="person-banner"]', { state: 'detached', timeout: SCAN_TIMEOUT });
  await until(async () => (await personCounts()).length > 0, 'the persons listed');
  assertEqual(await personCounts(), ['3', '3'], 'two persons of three');
  assertEqual(rows("SELECT COUNT(DISTINCT f.name) FROM faces a JOIN afiles f ON f.id = a.file_id WHERE f.name NOT GLOB 'FACE_*'"), ['0'], 'faces only in the painted pictures');
  // The first renamed "Ada" from its menu.
  const first = await page.$('[data-testid^="person-row-"]');
  const ada = (await first.getAttribute('data-testid')).replace('person-row-', '');
  await first.click({ button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="person-rename"]');
  const box = await page.waitForSelector('input[data-testid="person-rename"]', { timeout: TIMEOUT });
  await box.fill('Ada');
  await page.keyboard.press('Enter');
  await until(() => rows(`SELECT name FROM persons WHERE id = ${Number(ada)}`).join() === 'Ada', '"Ada" in the library');
  await page.click(`[data-testid="person-row-${ada}"]`);
  const hers = await listed(3);
  await screenshot('persons');
  // "Find this person" on one of her pictures lists her three.
  await page.click('[data-testid="rail-1"]');
  await page.click(`[data-testid="album-row-${albumId}"]`);
  await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) > 30, null, { timeout: TIMEOUT });
  const i = await clickTile(hers[0]);
  await page.click(`[data-testid="tile"][data-index="${i}"]`, { button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="find-person"]');
  assertEqual((await listed(3)).sort(), [...hers].sort(), '"Find this person" lists her three');
  await page.keyboard.press('Escape');
});

step('i. the settings in German: the views walked so far show no English stand-in; delete behaviour "permanent"; back to English', async () => {
  // The translation layer tells each key a language lacks on the console.
  const missing = [];
  const listen = (p) => p.on('console', (m) => { if (m.text().startsWith('Missing translation')) missing.push(m.text()); });
  listen(page);
  const [settings] = await Promise.all([page.context().waitForEvent('page', { timeout: TIMEOUT }), page.keyboard.press('Control+Comma')]);
  listen(settings);
  settings.on('pageerror', (e) => pageErrors.push(`settings: ${e}`));
  await settings.setViewportSize({ width: 640, height: 640 });
  await settings.waitForSelector('[data-testid="settings-tabs"]', { timeout: TIMEOUT });
  const tab = async (n) => {
    await settings.click(`[data-testid="settings-tab-${n}"]`);
    await settings.waitForSelector(`[data-testid="settings-content"][data-tab="${n}"]`, { timeout: TIMEOUT });
  };
  const language = () => pinia('configStore', 'return store.settings.language');
  await tab(0);
  await settings.selectOption('[data-testid="language-select"]', 'de');
  await until(async () => (await language()) === 'de', 'German in the main window');
  await settings.waitForFunction(() => document.querySelector('[data-testid="settings-tabs"]')?.textContent.includes('Allgemein'), null, { timeout: TIMEOUT });
  for (const n of [0, 2, 3, 4, 9, 5, 6, 7, 8]) await tab(n);
  await keepScreenshot(settings, `journeys-${String(++shot).padStart(2, '0')}-settings-de`);

  // The views of the walk again, in German.
  await page.bringToFront();
  await openFolder(rome);
  await page.click('[data-testid="group-menu"] button');
  await page.locator('ul[role="menu"]').getByText('Monat', { exact: true }).click();
  await page.waitForSelector('[data-testid="group-header"]', { timeout: TIMEOUT });
  await page.click('[data-testid="group-menu"] button');
  await page.locator('ul[role="menu"]').getByText('Keine', { exact: true }).click();
  await clickTile('p001.jpg');
  const [viewer] = await Promise.all([page.context().waitForEvent('page', { timeout: TIMEOUT }), page.keyboard.press('Control+Enter')]);
  listen(viewer);
  await viewer.waitForSelector('[data-testid="imageviewer"]', { timeout: TIMEOUT });
  await viewer.waitForSelector('[data-testid="viewer-image-current"]', { timeout: TIMEOUT });
  await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape').catch(() => {})]);
  await page.click('[data-testid="map-button"]');
  await page.waitForSelector('[data-testid="map-marker"]', { timeout: TIMEOUT });
  await page.click('[data-testid="map-button"]');
  await page.click('[data-testid="rail-5"]');
  await page.waitForSelector('[data-testid="calendar-year"]', { timeout: TIMEOUT });
  await page.click('[data-testid="rail-4"]');
  await page.waitForSelector('[data-testid="tag-panel"] [data-testid="tag-name"]', { timeout: TIMEOUT });
  await page.click('[data-testid="rail-8"]');
  await page.waitForSelector('[data-testid="camera-make"]', { timeout: TIMEOUT });
  await page.click('[data-testid="rail-7"]');
  await page.waitForSelector('[data-testid="location-region"]', { timeout: TIMEOUT });
  await screenshot('places-de');
  await page.click('[data-testid="dedup-button"]');
  await page.waitForSelector('[data-testid="dedup-pane"]', { timeout: TIMEOUT });
  await page.click('[data-testid="dedup-button"]');
  await page.click('[data-testid="rail-1"]');
  assertEqual(missing, [], 'texts shown in English while German is chosen');

  // Deleting for good, then English again.
  await settings.bringToFront();
  await tab(6);
  await settings.selectOption('[data-testid="delete-behavior-select"]', '1');
  await until(async () => (await pinia('configStore', 'return store.settings.fileDeleteBehavior')) === 'permanent', 'delete behaviour "permanent" in the main window');
  await tab(0);
  await settings.selectOption('[data-testid="language-select"]', 'en');
  await until(async () => (await language()) === 'en', 'English in the main window');
  await Promise.all([settings.waitForEvent('close', { timeout: TIMEOUT }), settings.keyboard.press('Escape').catch(() => {})]);
  await page.bringToFront();
});

// ---- restart and crash ------------------------------------------------------------------------
/** Every file under the folder with its size and modification time. */
function filesUnder(dir, out = new Map()) {
  if (!existsSync(dir)) return out;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) filesUnder(p, out);
    else if (e.isFile()) out.set(p, statSync(p).mtimeMs);
  }
  return out;
}
// The thumbnail cache: one file per picture, named by its key.
const thumbnails = () => new Map([...filesUnder(join(home, '.local/share'))].filter(([p]) => /\/[0-9a-f]{2}\/[0-9a-f]{64}\.\w+$/.test(p)));

async function stopHost(signal) {
  const exited = new Promise((resolve) => host.child.once('exit', resolve));
  await closePage();
  host.child.kill(signal);
  await exited;
}
async function restartHost() {
  host = await startHost(home, hostEnv);
  page = await openPage(await browserOf());
}
let browserOf = null;

step('j. a restart on the same home finds the library as it was left', async () => {
  await openFolder(rome);
  await clickTile('colosseum.jpg');
  await until(async () => (await pinia('libraryStore', 'return store.album?.folderPath')) === rome, 'rome shown');
  const thumbs = thumbnails();
  assert(thumbs.size > 20, `thumbnail files in the cache: ${thumbs.size}`);
  const files = rows('SELECT f.id || d.path || f.name || COALESCE(f.rating, 0) || COALESCE(f.e_title, \'\') FROM afiles f JOIN afolders d ON d.id = f.folder_id ORDER BY f.id').join('\n');
  await stopHost('SIGTERM');
  await restartHost();
  // The folder shown last and the focused file come back.
  await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"]')?.querySelector('p')?.textContent.trim() === 'colosseum.jpg', null, { timeout: TIMEOUT });
  assertEqual(await page.$$eval('[data-testid="content-title"] button', (b) => b.map((e) => e.textContent.trim())), ['Journeys', '2023', 'rome'], 'the folder shown last');
  await screenshot('restarted');
  assertEqual(rows('SELECT f.id || d.path || f.name || COALESCE(f.rating, 0) || COALESCE(f.e_title, \'\') FROM afiles f JOIN afolders d ON d.id = f.folder_id ORDER BY f.id').join('\n'), files, 'the files, marks and titles');
  assertEqual(await pinia('configStore', "return [store.settings.language, store.settings.fileDeleteBehavior].join()"), 'en,permanent', 'the language and the delete behaviour');
  if (!(await page.$(`[data-testid="album-row-${albumId}"]`))) await page.click('[data-testid="rail-1"]');
  await page.waitForSelector(`[data-testid="album-row-${albumId}"]`, { timeout: TIMEOUT });
  await openFolder(rome);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].filter((t) => t.querySelector('[data-testid="tile-image"]')?.naturalWidth > 0).length >= 12, null, { timeout: TIMEOUT });
  assert((await tileNames()).includes('colosseum.jpg'), 'the renamed file');
  await page.click('[data-testid="rail-4"]');
  await page.waitForSelector('[data-testid="tag-panel"] [data-testid="tag-name"]', { timeout: TIMEOUT });
  assertEqual((await page.$$eval('[data-testid="tag-name"]', (s) => s.map((e) => e.textContent.trim()))).sort(), ['Sidecar', 'Trip'], 'the tags');
  await page.click('[data-testid="rail-6"]');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid^="person-row-"]')].some((r) => r.textContent.includes('Ada')), null, { timeout: TIMEOUT });
  await page.click('[data-testid="rail-1"]');
  const after = thumbnails();
  const remade = [...thumbs].filter(([p, m]) => after.get(p) !== m).map(([p]) => p);
  assertEqual(remade, [], 'no thumbnail made again');
});

step('k. killed during a move of 500 files, the next start finds every file once and whole', async () => {
  const bulk = join(lib, 'bulk');
  const away = join(lib, 'away');
  mkdirSync(bulk);
  mkdirSync(away);
  const base = readFileSync(join(lib, 'colours/blue.jpg'));
  const sums = new Map();
  for (let i = 0; i < 500; i++) {
    const name = `b${String(i).padStart(3, '0')}.jpg`;
    // A comment of its own after the picture: 500 different files.
    const bytes = Buffer.concat([base, Buffer.from(`#${i}`)]);
    writeFileSync(join(bulk, name), bytes);
    sums.set(name, createHash('sha256').update(bytes).digest('hex'));
  }
  await page.evaluate(() => window.__VYX_IPC__.listen('index_finished', () => (window.__rescanned = true)));
  await page.click(`[data-testid="album-row-${albumId}"]`, { button: 'right' });
  await page.click('[data-context-menu] [data-menu-id="scan"]');
  await page.waitForFunction(() => !!window.__rescanned, null, { timeout: SCAN_TIMEOUT });
  await until(() => rowsIn(bulk).length === 500, 'the 500 rows');
  await openFolder(bulk);
  await listed(500);
  await page.click('[data-testid="tile"][data-index="0"]');
  await page.keyboard.press('Control+A');
  await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '500 selected', null, { timeout: TIMEOUT });
  await queueDialog(away);
  // The kill follows the first file that arrives, while the rest of the move is under way.
  const exited = new Promise((resolve) => host.child.once('exit', resolve));
  const watcher = watch(away, () => { watcher.close(); host.child.kill('SIGKILL'); });
  await page.click('[data-testid="tile"][data-index="0"]', { button: 'right' });
  await page.hover('[data-context-menu] [data-menu-id="move-copy"]');
  await page.click('[data-context-menu] [data-menu-id="move-to-folder"]');
  const confirm = await page.waitForSelector('[data-testid="msgbox-ok"]', { timeout: 3000 }).catch(() => null);
  if (confirm) await confirm.click();
  await exited;
  const movedAtKill = ls(away).length;
  await closePage();
  await restartHost();
  await page.waitForFunction(() => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true', null, { timeout: TIMEOUT });
  // Every file once, under its old name or its new one, whole.
  for (const [name, sum] of sums) {
    const at = [join(bulk, name), join(away, name)].filter((p) => existsSync(p));
    assertEqual(at.length, 1, `${name} once`);
    assertEqual(sha(at[0]), sum, `${name} whole`);
  }
  assertEqual([...filesUnder(lib).keys()].filter((p) => p.includes('.vyx-')), [], 'no temporary name left');
  assertEqual(sql(db, 'PRAGMA quick_check'), 'ok', 'the library file');
  const missing = rows("SELECT d.path || '/' || f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id").filter((p) => !existsSync(p));
  assertEqual(missing, [], 'rows that name no file');
  console.log(`  ${movedAtKill} of 500 moved at the kill; ${ls(away).length} in away after the start`);
});

step('l. no request left the loopback, no page error', async () => {
  assertEqual(refused, [], 'requests refused by the guard');
  assertEqual(pageErrors, [], 'page errors');
});

// ---- the run ------------------------------------------------------------------------------------
test('the journeys: one library walked from the first day to a crash', async () => {
  const make = join(build, 'tests/e2e/vyx_e2e_make_dng');
  execFileSync('bash', [join(here, '../fixtures/make_journeys.sh'), lib, make], { stdio: 'inherit' });
  hostEnv = { VYX_MODELS_DIR: modelsFolder() };
  const started = Date.now();
  try {
    await withBrowser(async (context) => {
      tiles = await startTiles();
      host = await startHost(home, hostEnv);
      browserOf = async () => context.browser();
      page = await openPage(context.browser());
      allowLoopbackServer(page.context(), tiles.origin);
      await pinia('configStore', `store.settings.mapTiles = { osm: '${tiles.origin}/osm/{z}/{x}/{y}.png',
        esri: '${tiles.origin}/esri/{z}/{y}/{x}', tianditu: '${tiles.origin}/t{s}/{layer}/wmts' }`);
      for (const s of steps) {
        const t0 = Date.now();
        try {
          await s.fn();
        } catch (e) {
          await screenshot('failed').catch(() => {});
          e.message = `${s.name}: ${e.message}`;
          throw e;
        }
        console.log(`  ${s.name} (${Date.now() - t0} ms)`);
      }
      await page.context().close();
    });
  } finally {
    host?.stop();
    tiles?.stop();
    console.log(`  the walk took ${Date.now() - started} ms`);
    rmSync(work, { recursive: true, force: true });
  }
});

await run();
