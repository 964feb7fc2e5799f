// The quick view on the real back end: the album of tests/fixtures/make_viewer_album.sh is scanned
// once, and each case opens the content view on it and uses the viewer as a user would, by keys,
// clicks and the wheel.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, renameSync, rmSync, statSync, truncateSync, unlinkSync } from 'node:fs';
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
  // Every command the page sends and its answer, read off the bridge's socket (the bridge itself
  // is frozen), for the cases that count them.
  const first = context.pages()[0] || await context.newPage();
  const log = { calls: [], answers: [] };
  const sent = new Map();
  first.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.cmd) {
          log.calls.push([m.cmd, m.args ?? {}]);
          sent.set(m.id, [m.cmd, m.args ?? {}]);
        }
      } catch { /* not ours */ }
    });
    ws.on('framereceived', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.kind === 'reply' && sent.has(m.id)) log.answers.push([...sent.get(m.id), m.ok ? m.value : { failed: m.value }]);
      } catch { /* not ours */ }
    });
  });
  const page = await openApp(context, '/');
  page.__log = log;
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
  return page;
}
const callsOf = (page, cmd) => page.__log.calls.filter(([n]) => n === cmd).map(([, a]) => a);
/** Waits until `test` holds (checked on this side every 100 ms). */
async function until(what, test, ms = TIMEOUT) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`${what} did not happen`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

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

/** Opens the quick view on a file by its tile. */
async function openOn(page, name) {
  await focusTile(page, name);
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid="quick-view"]', { timeout: TIMEOUT });
}
const scaleOf = (page) => page.$eval('[data-testid="viewer-image"]', (e) => Number(e.dataset.scale));
const settle = (page) => page.waitForTimeout(400);

test('=, -, Z and the wheel zoom; the navigator shows, pans and jumps', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await openOn(page, 'big.jpg');
    await page.waitForFunction(() => document.querySelector('[data-testid="viewer-image-current"]')?.naturalWidth === 4000, null, { timeout: TIMEOUT });
    const fit = await scaleOf(page);
    await page.keyboard.press('=');
    await settle(page);
    assert(Math.abs((await scaleOf(page)) - fit * 2) < 1e-6, 'zoomed in twice the fit');
    await page.waitForSelector('[data-testid="viewer-navigator"]', { timeout: 5000 });
    await keepScreenshot(page, 'viewer-navigator');
    await page.keyboard.press('-');
    await settle(page);
    assert(Math.abs((await scaleOf(page)) - fit) < 1e-6, 'back to the fit');
    // Z toggles between fit and one screen pixel per image pixel (the zoom above left fit mode).
    await page.keyboard.press('z');
    await settle(page);
    if (Math.abs((await scaleOf(page)) - fit) < 1e-6) {
      await page.keyboard.press('z');
      await settle(page);
    }
    assertEqual(await scaleOf(page), 1, 'actual size');
    await page.keyboard.press('z');
    await settle(page);
    assert(Math.abs((await scaleOf(page)) - fit) < 1e-6, 'fit again');
    // The wheel zooms about the pointer (mouseWheelMode 1 by default).
    const box = await page.locator('[data-testid="viewer-image"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -300);
    await settle(page);
    assert((await scaleOf(page)) > fit * 1.5, 'the wheel zoomed in');
    // A press in the navigator outside its frame puts the view's centre there.
    const nav = await page.locator('[data-testid="viewer-navigator"]').boundingBox();
    const frameBefore = await page.locator('[data-testid="viewer-navigator-frame"]').boundingBox();
    await page.mouse.click(nav.x + 4, nav.y + 4);
    await settle(page);
    const frameAfter = await page.locator('[data-testid="viewer-navigator-frame"]').boundingBox();
    assert(frameAfter.x < frameBefore.x - 5 && frameAfter.y < frameBefore.y - 5, `the frame jumped to the corner: ${JSON.stringify([frameBefore, frameAfter])}`);
    // Dragging the frame pans by the movement.
    const f = frameAfter;
    await page.mouse.move(f.x + f.width / 2, f.y + f.height / 2);
    await page.mouse.down();
    await page.mouse.move(f.x + f.width / 2 + 30, f.y + f.height / 2 + 20, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    const dragged = await page.locator('[data-testid="viewer-navigator-frame"]').boundingBox();
    assert(Math.abs(dragged.x - f.x - 30) < 3 && Math.abs(dragged.y - f.y - 20) < 3, `the frame followed the drag: ${JSON.stringify([f, dragged])}`);
  });
});

test('→ and ← walk the list through the viewer; the first file says so', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const first = await page.$eval('[data-testid="tile"][data-index="0"]', (t) => t.dataset.index);
    await page.click(`[data-testid="tile"][data-index="${first}"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="quick-view"]');
    const start = await viewerFile(page);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((id) => document.querySelector('[data-testid="media-viewer"]')?.dataset.fileId !== id, start);
    assertEqual(await page.getAttribute('[data-testid="tile"][data-active="true"]', 'data-index'), '1', 'the content focus followed');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((id) => document.querySelector('[data-testid="media-viewer"]')?.dataset.fileId === id, start);
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('text=This is the first item', { timeout: 5000 });
  });
});

test('the slide show moves on by its interval, wraps after the last file, passes only the background keys and ends with the view', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const config = (body) => page.evaluate((b) => new Function('c', b)(document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore')), body);
    // One second a file, faded; the toolbar pinned so that it stays in view.
    await config('c.setSlideShowInterval(0); c.setSlideShowTransition(1); c.setViewBackground(0); c.mediaViewer.isPinned = true');
    try {
      await openOn(page, 'portrait.jpg');
      await currentImage(page);
      const start = Number(await page.getAttribute('[data-testid="tile"][data-active="true"]', 'data-index'));
      await page.click('[data-testid="viewer-slide-show"]');
      await page.waitForSelector('[data-testid="viewer-slide-show"][data-running="true"]', { timeout: 5000 });
      assert(await page.isDisabled('[data-testid="viewer-next"]'), 'the toolbar is off during the show');
      assert(await page.isDisabled('[data-testid="viewer-zoom-in"]'), 'zoom is off during the show');
      // ← and = do nothing; Shift+B still changes the background.
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('=');
      await page.keyboard.press('Shift+B');
      assertEqual(await config('return c.settings.viewBackground'), 1, 'the background key acts during the show');
      const focus = () => page.getAttribute('[data-testid="tile"][data-active="true"]', 'data-index').then(Number);
      await page.waitForFunction((i) => Number(document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index) === i + 1, start, { timeout: 10000 });
      await keepScreenshot(page, 'viewer-slide-show');
      // The interval menu: 1 s … 30 s; a choice is kept as the setting.
      await page.click('[data-testid="viewer-slide-show-interval"]');
      const labels = await page.$$eval('[data-testid^="viewer-slide-show-interval-"]', (as) => as.map((a) => a.textContent.trim()));
      assertEqual(labels.join(' '), '1s 3s 5s 10s 15s 30s', 'the intervals');
      await page.click('[data-testid="viewer-slide-show-interval-1"]');
      assertEqual(await config('return c.settings.slideShowInterval'), 0, 'one second kept');
      // Paused and started again from the last file: the show wraps to the first.
      await page.click('[data-testid="viewer-slide-show"]');
      await page.waitForSelector('[data-testid="viewer-slide-show"][data-running="false"]');
      const count = await page.evaluate(() => document.querySelectorAll('[data-testid="tile"]').length);
      await page.keyboard.press('End');
      await page.waitForFunction((n) => Number(document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index) === n - 1, count, { timeout: 5000 }).catch(() => undefined);
      const last = await focus();
      await page.click('[data-testid="viewer-slide-show"]');
      // The last file may be a video: the show waits for its end (or its error) before it wraps.
      await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index === '0', null, { timeout: TIMEOUT });
      assert(last > 0, `started from the last file (${last})`);
      // Esc ends the view and the show with it.
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="quick-view"]', { state: 'detached' });
      const after = await focus();
      await page.waitForTimeout(1500);
      assertEqual(await focus(), after, 'nothing moves once the view is closed');
    } finally {
      await config('c.setSlideShowInterval(1); c.setSlideShowTransition(0); c.setViewBackground(0); c.mediaViewer.isPinned = false');
    }
  });
});

test('the TIFF comes from the preview scheme and the DNG shows its rendering, full size after zooming', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const asked = [];
    page.on('request', (r) => asked.push(r.url()));
    await openOn(page, 'photo.tif');
    await page.waitForFunction(() => document.querySelector('[data-testid="viewer-image-current"]')?.naturalWidth === 640, null, { timeout: TIMEOUT });
    assert((await (await currentImage(page)).getAttribute('src')).includes('/preview/'), 'the TIFF through the preview scheme');
    await page.keyboard.press('Escape');
    await openOn(page, 'raw.dng');
    await page.waitForSelector('[data-testid="viewer-raw-buttons"]', { timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid="media-viewer"]')?.dataset.rawShown === 'rendered', null, { timeout: TIMEOUT });
    assert(await page.isDisabled('[data-testid="viewer-raw-embedded"]'), 'embedded disabled');
    await keepScreenshot(page, 'viewer-raw-buttons');
    // The small DNG is enlarged at fit already, so the full size may be asked before the zoom; once.
    for (let i = 0; i < 4; i++) await page.keyboard.press('=');
    await page.waitForTimeout(1500);
    assertEqual(asked.filter((u) => u.includes('rawFullSize=true')).length, 1, 'one full-size request for the file');
  });
});

test('the sharpness grid outlines only cells of the checkered left half', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await page.evaluate(() => {
      const c = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore');
      c.settings.navigatorSharpnessGrid = true;
      c.settings.navigatorViewMode = 1;
    });
    await openOn(page, 'big.jpg');
    const grid = await page.waitForSelector('[data-testid="viewer-sharpness-grid"][data-sharp-cells]:not([data-sharp-cells="-1"])', { timeout: TIMEOUT });
    const [cols, map] = await grid.evaluate((g) => [Number(g.dataset.cols), g.dataset.sharpMap]);
    const sharpCols = new Set([...map].flatMap((v, i) => (v === '1' ? [i % cols] : [])));
    assert(sharpCols.size > 0, 'some cells are sharp');
    assert([...sharpCols].every((c) => c < cols / 2), `only the left half: columns ${[...sharpCols]} of ${cols}`);
    await keepScreenshot(page, 'viewer-sharpness-grid');
  });
});

const playing = (page, seconds) => page.waitForFunction((s) => {
  const v = document.querySelector('[data-testid="viewer-video"] [data-shown="true"] video');
  return v && !v.paused && v.currentTime > s;
}, seconds, { timeout: TIMEOUT });
const videoError = (page) => page.waitForSelector('[data-testid="video-error-text"]', { timeout: TIMEOUT }).then((e) => e.textContent());
const answersOf = (page, cmd) => page.__log.answers.filter(([n]) => n === cmd).map(([, a, r]) => [a, r]);

// Only the MP4 family and QuickTime are remuxed; any Matroska file is transcoded whatever it holds.
test('mp4 and webm play directly, the H.264 mov after a remux, the mkv and the HEVC mov after a transcode', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    for (const [name, action] of [['clip.mp4', null], ['clip.webm', null], ['h264.mov', 'remux'], ['h264.mkv', 'transcode'], ['hevc.mov', 'transcode']]) {
      if (await page.$('[data-testid="quick-view"]')) await page.keyboard.press('Escape');
      await openOn(page, name);
      await playing(page, 0.5);
      await until(`${name}'s answers`, () => !callsOf(page, 'prepare_video').some((a) => a.filePath.endsWith('/' + name)) ||
        answersOf(page, 'prepare_video').some(([a]) => a.filePath.endsWith('/' + name)), 5000).catch(() => undefined);
      const prepared = answersOf(page, 'prepare_video').filter(([a]) => a.filePath.endsWith('/' + name));
      if (action === null) assertEqual(prepared.length, 0, `${name} played without preparation`);
      else assertEqual(prepared.map(([, r]) => r.action), [action], `${name} prepared`);
      if (name === 'clip.mp4') await keepScreenshot(page, 'viewer-video');
    }
  });
});

test('mpg shows the external-player message', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await openOn(page, 'clip.mpg');
    assert((await videoError(page)).startsWith('This video format is not supported for playback.'), 'the mpg message');
    await keepScreenshot(page, 'viewer-video-error');
  });
});

test('moving on while a video is being prepared cancels that preparation by its id', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await openOn(page, 'hevc.mov');
    await until('the preparation', () => callsOf(page, 'prepare_video').some((a) => a.filePath.endsWith('/hevc.mov')));
    await page.keyboard.press('ArrowRight');
    await until('a cancel', () => callsOf(page, 'cancel_video_prepare').length > 0);
    const [prep] = callsOf(page, 'prepare_video').filter((a) => a.filePath.endsWith('/hevc.mov'));
    const cancels = callsOf(page, 'cancel_video_prepare');
    assert(cancels.some((c) => c.playerId === prep.playerId && c.requestId === prep.requestId), `cancelled ${JSON.stringify(prep)}: ${JSON.stringify(cancels)}`);
  });
});

test('mock library of 100,000 files: 50 presses of → ask only the pages crossed and keep at most two pictures', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000 });
    await page.waitForSelector('[data-testid="tile"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="0"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="quick-view"]', { timeout: TIMEOUT });
    const before = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_files').length);
    let most = 0;
    for (let i = 0; i < 50; i++) {
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(40);
      most = Math.max(most, Number(await page.getAttribute('[data-testid="media-viewer"]', 'data-decoded')));
    }
    await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index === '50', null, { timeout: TIMEOUT });
    const asked = await page.evaluate((n) => window.__VYX_MOCK__.callsOf('get_query_files').slice(n).map((a) => [a.offset, a.limit]), before);
    assert(asked.every(([offset]) => offset <= 50 + 200), `pages asked beyond those crossed: ${JSON.stringify(asked)}`);
    assert(most <= 2, `decoded pictures kept: ${most}`);
  });
});

// These change the album on disk, so they come last.
test('an mp4 cut short after its scan shows the format message', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const cut = join(albumDir, 'cut.mp4');
    truncateSync(cut, Math.floor(statSync(cut).size / 2));
    await openOn(page, 'cut.mp4');
    assert((await videoError(page)).startsWith('Unsupported video format or the file is corrupted.'), 'the format message');
  });
});

test('a file deleted from disk shows the failure', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    unlinkSync(join(albumDir, 'alpha.png'));
    await openOn(page, 'alpha.png');
    const shown = await page.waitForSelector('[data-testid="viewer-error-text"], [data-testid="viewer-image-current"][src*="/thumb/"]', { timeout: TIMEOUT });
    const text = await shown.textContent();
    assert(text === 'Failed to load photo. The file is missing or corrupted.' || (await shown.getAttribute('src'))?.includes('/thumb/'), `failure or thumbnail: ${text}`);
  });
});

test('an unreachable album shows the thumbnail, zoomed no further than its pixels', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    renameSync(albumDir, albumDir + '-away');
    try {
      await openOn(page, 'big.jpg');
      await page.waitForSelector('[data-testid="viewer-image-current"][src*="/thumb/"]', { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelector('[data-testid="media-viewer"]')?.dataset.loading === 'false', null, { timeout: TIMEOUT });
      const fit = await scaleOf(page);
      for (let i = 0; i < 3; i++) await page.keyboard.press('=');
      await settle(page);
      const zoomed = await scaleOf(page);
      const pixels = await page.$eval('[data-testid="viewer-image-current"]', (i) => i.naturalWidth);
      assert(zoomed <= Math.max(fit, pixels / 4000) + 1e-6, `capped at the thumbnail's ${pixels} px: ${zoomed} (fit ${fit})`);
    } finally {
      renameSync(albumDir + '-away', albumDir);
    }
  });
});

await run().finally(() => rmSync(dir, { recursive: true, force: true }));
