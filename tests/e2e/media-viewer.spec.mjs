// The quick view on the real back end: the album of tests/fixtures/make_viewer_album.sh is scanned
// once, and each case opens the content view on it and uses the viewer as a user would, by keys,
// clicks and the wheel.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, renameSync, rmSync, unlinkSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual, addAndScanAlbum } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.VYX_BUILD_DIR || join(here, '../../build');
const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-viewer-'));
const albumDir = join(dir, 'Viewer');
execFileSync('bash', [join(here, '../fixtures/make_viewer_album.sh'), albumDir, join(build, 'tests/e2e/vyx_e2e_make_dng')]);

let albumId = null;
const store = (page, name) => page.evaluate((n) => !!document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(n), name);

/** The content view on the fixture album (scanned by the first case that asks). */
async function openAlbum(context) {
  const page = await openApp(context, '/');
  if (process.env.VYX_E2E_DEBUG) {
    page.on('console', (m) => console.log('PAGE', m.type(), m.text()));
    page.on('pageerror', (e) => console.log('PAGEERROR', e.message));
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => !!document.querySelector('#app')?.__vue_app__, null, { timeout: TIMEOUT });
  await store(page, 'libraryStore');
  if (albumId === null) {
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
    albumId = (await addAndScanAlbum(page, albumDir, 'Viewer')).id;
    await page.waitForFunction(() => window.__scanFinished, null, { timeout: TIMEOUT });
  } else {
    await page.evaluate((id) => {
      const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
      Object.assign(library.album, { id, selected: true, folderPath: '', folderId: null });
      library.album.activateTick = (library.album.activateTick ?? 0) + 1;
    }, albumId);
  }
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length >= 15 &&
    document.querySelector('[data-testid="content"]')?.dataset.liveScan === 'false', null, { timeout: TIMEOUT });
  // Every command the page sends, for the cases that count them.
  await page.evaluate(() => {
    const ipc = window.__VYX_IPC__;
    const invoke = ipc.invoke.bind(ipc);
    window.__calls = [];
    ipc.invoke = (cmd, args) => {
      window.__calls.push([cmd, args ?? {}]);
      return invoke(cmd, args);
    };
  });
  return page;
}
const callsOf = (page, cmd) => page.evaluate((c) => window.__calls.filter(([n]) => n === c).map(([, a]) => a), cmd);

/** Clicks the tile of a file by name and returns its index. */
async function focusTile(page, name) {
  const tile = page.locator(`[data-testid="tile"]:has([title="${name}"]), [data-testid="tile"][title="${name}"]`).first();
  if (await tile.count()) {
    await tile.click();
    return Number(await tile.getAttribute('data-index'));
  }
  // By the record: the grid's tiles carry their index; the names are looked up in the store.
  const index = await page.evaluate((n) => {
    const tiles = [...document.querySelectorAll('[data-testid="tile"]')];
    const hit = tiles.find((t) => t.textContent.includes(n));
    return hit ? Number(hit.dataset.index) : -1;
  }, name);
  assert(index >= 0, `a tile of ${name}`);
  await page.click(`[data-testid="tile"][data-index="${index}"]`);
  return index;
}

const viewerFile = (page) => page.getAttribute('[data-testid="media-viewer"]', 'data-file-id');
const currentImage = (page) => page.waitForSelector('[data-testid="viewer-image-current"]', { timeout: TIMEOUT });

test('Enter, double-click and Space open the quick view; Esc, Space and a background click close it', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await focusTile(page, 'big.jpg');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="quick-view"]', { timeout: TIMEOUT });
    const img = await currentImage(page);
    await page.waitForFunction(() => {
      const i = document.querySelector('[data-testid="viewer-image-current"]');
      return i && i.complete && i.naturalWidth === 4000;
    }, null, { timeout: TIMEOUT });
    const src = await img.getAttribute('src');
    const base = await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url'));
    assert(src.startsWith(base), `the original from the media server: ${src}`);
    await keepScreenshot(page, 'viewer-quick-view');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="quick-view"]', { state: 'detached' });

    await page.dblclick('[data-testid="tile"][data-active="true"]');
    await page.waitForSelector('[data-testid="quick-view"]');
    await page.keyboard.press(' ');
    await page.waitForSelector('[data-testid="quick-view"]', { state: 'detached' });
    await page.keyboard.press(' ');
    await page.waitForSelector('[data-testid="quick-view"]');
    await currentImage(page);
    // A press and release on the empty background beside the picture.
    const box = await page.locator('[data-testid="quick-view"]').boundingBox();
    await page.mouse.click(box.x + box.width * 0.11, box.y + box.height / 2);
    await page.waitForSelector('[data-testid="quick-view"]', { state: 'detached' });
  });
});

await run().finally(() => rmSync(dir, { recursive: true, force: true }));
