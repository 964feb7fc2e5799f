// The viewer window on the real back end: the photos of tests/fixtures/make_main_road.sh (picture n
// is one flat hue of 6° × n, so a pane's picture tells which file it shows), the main window and
// the viewer as two pages of one browser. The viewer asks the main page for every file and reports
// its marks back; both sides of that exchange run here.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual, addAndScanAlbum, ipc, pinia, sql } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));
const root = mkdtempSync(join(tmpdir(), 'vyx-e2e-imageviewer-'));
const photos = join(root, 'Viewer Road');
execFileSync(join(here, '../fixtures/make_main_road.sh'), [photos], { stdio: 'inherit' });

/** Hue of the picture a pane shows, read from the picture's own bytes at a quarter of its size. */
const paneHue = (viewer, pane) => viewer.evaluate(async (p) => {
  const img = document.querySelector(`[data-testid="viewer-pane-${p}"] [data-testid="viewer-image-current"]`);
  if (!img || !img.src || !img.complete || img.naturalWidth === 0) return null;
  try {
    const bitmap = await createImageBitmap(await (await fetch(img.src)).blob());
    const c = document.createElement('canvas');
    c.width = bitmap.width; c.height = bitmap.height;
    const g = c.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const [R, G, B] = g.getImageData(Math.floor(c.width / 4), Math.floor(c.height / 4), 1, 1).data;
    const max = Math.max(R, G, B), min = Math.min(R, G, B), d = max - min;
    return d === 0 ? 0 : max === R ? (60 * ((G - B) / d) + 360) % 360 : max === G ? 60 * ((B - R) / d) + 120 : 60 * ((R - G) / d) + 240;
  } catch {
    return null;
  }
}, pane);

/** Waits until the pane shows picture n (hue 6° × n, within 3°). */
async function waitForPicture(viewer, pane, n) {
  const want = (6 * n) % 360;
  let hue = null;
  for (const end = Date.now() + TIMEOUT; Date.now() < end;) {
    hue = await paneHue(viewer, pane);
    if (hue !== null && Math.abs(hue - want) <= 3) return;
    await viewer.waitForTimeout(150);
  }
  throw new Error(`the ${pane} pane shows picture ${n} (hue ${want}), not hue ${hue}`);
}

const attr = (page, sel, name) => page.getAttribute(sel, name);
const windowLog = (page) => page.evaluate(() => fetch('/__vyx/ctl/window-log').then((r) => r.json()));
const mainFocus = (page) => page.evaluate(() => Number(document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index ?? -1));
async function waitFor(what, fn) {
  for (const end = Date.now() + TIMEOUT; Date.now() < end;) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not happen`);
}
const toastShown = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('[data-testid^="toasts"]')].some((e) => e.textContent.includes(t)), text, { timeout: TIMEOUT });

async function openViewer(context, page, keys = 'Control+Enter') {
  const [viewer] = await Promise.all([context.waitForEvent('page', { timeout: TIMEOUT }), page.keyboard.press(keys)]);
  await viewer.waitForSelector('[data-testid="imageviewer"]', { timeout: TIMEOUT });
  await viewer.setViewportSize({ width: 1200, height: 800 });
  return viewer;
}

test('the viewer window over the main list: navigation, slide show, marks, deletes, compare, full screen, copy and close', async () => {
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(`main: ${e}`));
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      const album = await addAndScanAlbum(page, photos, 'Viewer Road');
      try {
        await page.waitForFunction(() => window.__scanFinished, null, { timeout: TIMEOUT * 2 });
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length >= 10, null, { timeout: TIMEOUT });
        const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
        const db = info.dbFilePath ?? info.db_file_path;
        const idOf = (name) => Number(sql(db, `SELECT id FROM afiles WHERE name = '${name}'`));
        const count = Number(sql(db, 'SELECT COUNT(*) FROM afiles'));
        // The scan's live view gives way to the list read again once the scan ends: a key pressed
        // while that reload runs finds no focused file.
        await page.waitForFunction((n) => {
          const c = document.querySelector('[data-testid="content"]');
          return c?.dataset.liveScan === 'false' && c.dataset.ready === 'true' && Number(c.dataset.total) === n;
        }, count, { timeout: TIMEOUT });

        // a. Ctrl+Enter on p003 opens the viewer there, with the list's place and size in its query.
        await page.click('[data-testid="tile"][data-index="2"]');
        await waitFor('the main focus on p003', async () => (await mainFocus(page)) === 2);
        let viewer = await openViewer(context, page);
        viewer.on('pageerror', (e) => pageErrors.push(`viewer: ${e}`));
        const q = new URL(viewer.url()).searchParams;
        assertEqual(Object.fromEntries([...q].filter(([k]) => k !== 'nextFilePath' && k !== 'vyx_label')), {
          fileId: String(idOf('p003.jpg')), fileIndex: '2', fileCount: String(count), rightFileId: '0', rightFileIndex: '-1',
          forceSplitCount: '0', compareFileCount: '0', compareMode: '0',
        }, 'the viewer query');
        assert(q.get('nextFilePath').endsWith('p004.jpg'), `the next file to preload: ${q.get('nextFilePath')}`);
        await waitForPicture(viewer, 'left', 3);
        await keepScreenshot(viewer, 'imageviewer-one-pane');

        // b. → shows p004 and the main window follows.
        await viewer.keyboard.press('ArrowRight');
        await waitForPicture(viewer, 'left', 4);
        await waitFor('the main focus on p004', async () => (await mainFocus(page)) === 3);
        // p005 is decoded ahead, and stays so while the window draws again around it.
        await viewer.waitForFunction(() => Number(document.querySelector('[data-testid="viewer-pane-left"] [data-testid="media-viewer"]')?.dataset.decoded) >= 2,
          null, { timeout: TIMEOUT });

        // c. End, then →: the end of the list says so.
        await viewer.keyboard.press('End');
        await waitFor('the last file', async () => Number(await attr(viewer, '[data-testid="viewer-pane-left"]', 'data-file-index')) === count - 1);
        await viewer.keyboard.press('ArrowRight');
        await toastShown(viewer, 'Already the last photo');

        // d. A slide show of 1 s wraps to p001.
        await viewer.click('[data-testid="viewer-slide-show"]');
        await viewer.click('[data-testid="viewer-slide-show-interval"]');
        await viewer.click('[data-testid="viewer-slide-show-interval-1"]');
        await waitForPicture(viewer, 'left', 1);
        await viewer.click('[data-testid="viewer-slide-show"]');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-slide-show="false"]');
        await waitFor('the main focus on p001', async () => (await mainFocus(page)) === 0);

        // e. "3" stores rating 3 and the main tile shows it; R turns the tile too and stores 90.
        await viewer.keyboard.press('3');
        await waitFor('rating 3 stored', () => sql(db, `SELECT rating FROM afiles WHERE name = 'p001.jpg'`) === '3');
        await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-index="0"]')?.textContent.includes('★ 3'), null, { timeout: TIMEOUT });
        await viewer.keyboard.press('r');
        await waitFor('rotation 90 stored', () => sql(db, `SELECT rotate FROM afiles WHERE name = 'p001.jpg'`) === '90');
        await page.waitForFunction(() => (document.querySelector('[data-testid="tile"][data-index="0"] [data-testid="tile-image"]')?.getAttribute('style') ?? '').includes('rotate(90deg)'), null, { timeout: TIMEOUT });

        // f. The shown file deleted in main: the pane moves to the file now at its place.
        await viewer.keyboard.press('ArrowRight');
        await waitForPicture(viewer, 'left', 2);
        const gone = idOf('p002.jpg');
        await ipc(page, 'batch_delete_files', {
          files: [{ fileId: gone, filePath: join(photos, '2024/rome/p002.jpg') }], permanently: true, groupRawPairs: false,
          selection: { libraryId: info.id ?? (await pinia(page, 'libraryStore', 'return store._libraryId')), scope: 'both', companions: [null] },
        });
        await page.evaluate((id) => window.__VYX_IPC__.emit('files-deleted', { fileIds: [id] }), gone);
        await waitForPicture(viewer, 'left', 3);
        assertEqual(await attr(viewer, '[data-testid="viewer-pane-left"]', 'data-file-index'), '1', 'the same place');

        // g. A list emptied under the viewer: "No files found"; the main window's next open fills it again.
        await page.evaluate(() => window.__VYX_IPC__.emit('files-deleted', { fileIds: [], fileCount: 0 }, 'imageviewer'));
        await viewer.waitForSelector('[data-testid="viewer-window-empty"]', { timeout: TIMEOUT });
        assert((await viewer.textContent('[data-testid="viewer-window-empty"]')).includes('No files found'), 'the empty text');
        await page.click('[data-testid="tile"][data-index="4"]');
        await page.keyboard.press('Control+Enter');
        await waitForPicture(viewer, 'left', 6);

        // h. Compare… of three photos: four panes, the last empty; sync zooms them all; Tab cycles.
        await page.click('[data-testid="tile"][data-index="4"]');
        await page.click('[data-testid="tile"][data-index="6"]', { modifiers: ['Shift'] });
        await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '3 selected', null, { timeout: TIMEOUT });
        await page.click('[data-testid="tile"][data-index="5"]', { button: 'right' });
        await page.click('[data-testid="context-menu"] >> text=Compare...');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-split="4"][data-compare="true"]', { timeout: TIMEOUT });
        await waitForPicture(viewer, 'left', 6);
        await waitForPicture(viewer, 'right', 7);
        await waitForPicture(viewer, 'bottomLeft', 8);
        assertEqual(await attr(viewer, '[data-testid="viewer-pane-bottomRight"]', 'data-usable'), 'false', 'the fourth pane is empty');
        await keepScreenshot(viewer, 'imageviewer-four-panes');
        if ((await attr(viewer, '[data-testid="imageviewer"]', 'data-sync')) !== 'true') await viewer.click('[data-testid="viewer-window-sync"]');
        const scales = () => Promise.all(['left', 'right', 'bottomLeft'].map(async (p) => Number(await attr(viewer, `[data-testid="viewer-pane-${p}"]`, 'data-scale'))));
        const before = await scales();
        await viewer.keyboard.press('=');
        await waitFor('every pane zoomed', async () => (await scales()).every((s, i) => s > before[i] * 1.05));
        const cycle = [];
        for (let i = 0; i < 3; i++) {
          await viewer.keyboard.press('Tab');
          cycle.push(await attr(viewer, '[data-testid="imageviewer"]', 'data-active-pane'));
        }
        assertEqual(cycle, ['right', 'bottomLeft', 'left'], 'Tab skips the empty pane');
        await page.keyboard.press('Escape');

        // i. Two panes: the compare of two.
        await page.click('[data-testid="tile"][data-index="8"]');
        await page.click('[data-testid="tile"][data-index="9"]', { modifiers: ['Shift'] });
        await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '2 selected', null, { timeout: TIMEOUT });
        await page.click('[data-testid="tile"][data-index="8"]', { button: 'right' });
        await page.click('[data-testid="context-menu"] >> text=Compare...');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-split="2"]', { timeout: TIMEOUT });
        await waitForPicture(viewer, 'right', 11);
        await keepScreenshot(viewer, 'imageviewer-two-panes');
        await page.keyboard.press('Escape');

        // j. F11 goes full screen through the window operation, and a reopened viewer starts there.
        await page.click('[data-testid="tile"][data-index="2"]');
        await page.keyboard.press('Control+Enter');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-split="1"]', { timeout: TIMEOUT });
        await viewer.keyboard.press('F11');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-fullscreen="true"]');
        await waitFor('set_fullscreen in the log', async () => (await windowLog(page)).some((e) => e.label === 'imageviewer' && e.op === 'set_fullscreen' && e.fullscreen === true));
        assertEqual(await ipc(page, 'plugin:window|is_fullscreen', { label: 'imageviewer' }), true, 'is_fullscreen');
        await keepScreenshot(viewer, 'imageviewer-full-screen');
        await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape')]);
        const logged = (await windowLog(page)).length;
        viewer = await openViewer(context, page);
        await viewer.waitForSelector('[data-testid="imageviewer"][data-fullscreen="true"]', { timeout: TIMEOUT });
        await waitFor('full screen set again', async () => (await windowLog(page)).slice(logged).some((e) => e.label === 'imageviewer' && e.op === 'set_fullscreen' && e.fullscreen === true));
        await viewer.keyboard.press('F11');
        await viewer.waitForSelector('[data-testid="imageviewer"][data-fullscreen="false"]');

        // T opens the tagging dialog over the shown file; Escape leaves it and the viewer stays.
        await viewer.keyboard.press('t');
        await viewer.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
        await viewer.keyboard.press('Escape');
        await viewer.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached', timeout: TIMEOUT });
        assert(!viewer.isClosed(), 'the viewer stays open');

        // k. Copy from an album whose folder went away: the original is needed.
        renameSync(photos, `${photos}-away`);
        try {
          await viewer.keyboard.press('Control+c');
          await toastShown(viewer, 'Requires the original file. Reconnect the storage device to use this action.');
        } finally {
          renameSync(`${photos}-away`, photos);
        }

        // l. Esc closes; the next Enter in main opens the quick view, not the viewer.
        await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape')]);
        const pages = context.pages().length;
        await page.click('[data-testid="tile"][data-index="3"]');
        await page.keyboard.press('Enter');
        await page.waitForSelector('[data-testid="quick-view"]', { timeout: TIMEOUT });
        assertEqual(context.pages().length, pages, 'no new window');
        await page.keyboard.press('Escape');

        // m. Grouped by rating (p001 has 3 stars): the viewer counts the files, not the group
        // headers, and → from the last file of a group shows the first of the next, with the main
        // focus on its tile past the header.
        await pinia(page, 'configStore', 'store.search.groupBy = 4');
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="group-header"]').length >= 2 &&
          document.querySelector('[data-testid="content"]')?.dataset.ready === 'true', null, { timeout: TIMEOUT });
        const edge = await page.evaluate(() => {
          const tiles = new Map([...document.querySelectorAll('[data-testid="tile"]')].map((t) => [Number(t.dataset.index), t.querySelector('p')?.textContent.trim()]));
          const i = [...tiles.keys()].sort((a, b) => a - b).find((k) => !tiles.has(k + 1) && tiles.has(k + 2));
          return i === undefined ? null : { row: i, last: tiles.get(i), next: tiles.get(i + 2) };
        });
        assert(edge && /^p\d{3}\.jpg$/.test(edge.last) && /^p\d{3}\.jpg$/.test(edge.next), `a group's end in view: ${JSON.stringify(edge)}`);
        await page.click(`[data-testid="tile"][data-index="${edge.row}"]`);
        await waitFor('the main focus on the group\'s last file', async () => (await mainFocus(page)) === edge.row);
        viewer = await openViewer(context, page);
        assertEqual(new URL(viewer.url()).searchParams.get('fileCount'), String(count - 1), 'the files of the grouped list');
        await waitForPicture(viewer, 'left', Number(edge.last.slice(1, 4)));
        await viewer.keyboard.press('ArrowRight');
        await waitForPicture(viewer, 'left', Number(edge.next.slice(1, 4)));
        await waitFor('the main focus past the header', async () => (await mainFocus(page)) === edge.row + 2);
        await Promise.all([viewer.waitForEvent('close', { timeout: TIMEOUT }), viewer.keyboard.press('Escape')]);
        await pinia(page, 'configStore', 'store.search.groupBy = 0');
        assertEqual(pageErrors, [], 'page errors');
      } finally {
        await ipc(page, 'remove_album', { id: album.id }).catch(() => undefined);
      }
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('mock mode, 100,000 files: the viewer\'s End asks the last place, and the main window loads that one page for it', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000 });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
    await page.waitForTimeout(500);
    // What the main window sends the viewer, caught on its way out of the page.
    await page.evaluate(() => {
      const ipc = window.__VYX_IPC__;
      const emit = ipc.emit.bind(ipc);
      window.__toViewer = [];
      ipc.emit = (event, payload, target) => {
        if (target === 'imageviewer') window.__toViewer.push({ event, payload });
        return emit(event, payload, target);
      };
    });
    const pagesBefore = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_files').length);
    await page.evaluate(() => window.__VYX_MOCK__.fire('message-from-image-viewer', { message: 'request-file-at-index', index: 99999, pane: 'left' }));
    const sent = await (await page.waitForFunction(() => window.__toViewer.find((m) => m.event === 'update-img'), null, { timeout: TIMEOUT })).jsonValue();
    assertEqual([sent.payload.fileIndex, sent.payload.fileCount, sent.payload.pane, sent.payload.fileId > 0], [99999, 100000, 'left', true], 'the answer');
    const asked = (await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_files').map((a) => [a.offset, a.limit]))).slice(pagesBefore);
    assert(asked.length >= 1 && asked[0][0] <= 99999 && asked[0][0] + asked[0][1] > 99999 && asked[0][1] <= 1000, `the one page of the end first: ${JSON.stringify(asked)}`);
    assert(asked.every(([offset]) => offset >= 90000), `no page far from the end: ${JSON.stringify(asked)}`);
    await waitFor('the main focus on the last file', async () => (await mainFocus(page)) === 99999);
  });
});

run();
