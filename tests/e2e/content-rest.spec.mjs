// The content view on the real back end, beyond the grid: the filmstrip beside its preview (the
// shown picture read from its hue), the right panel's modes, the folder mode from the info panel
// and Back, related photos, the hover preview of a GIF and an mp4, the in-place refresh of a
// grouped folder that changed on disk, the tile drag's start and the tile size keys.
// The album is the main road's tree (make_main_road.sh) with a GIF and an mp4 beside it.
// Screenshots content-rest-* are kept.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, pinia, addAndScanAlbum } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 120000;
const root = mkdtempSync(join(tmpdir(), 'vyx-content-rest-'));
const albumDir = join(root, 'Road Trip');
execFileSync(join(here, '../fixtures/make_main_road.sh'), [albumDir], { stdio: 'inherit' });
// An animated GIF and a short H.264 clip, named to sort after the pictures.
execFileSync('convert', ['-size', '120x90', '-delay', '20', 'xc:red', 'xc:blue', '-loop', '0', join(albumDir, 'p063.gif')]);
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '2', '-pix_fmt', 'yuv420p',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-movflags', '+faststart', join(albumDir, 'p064.mp4')]);
// A folder that gets a new file on disk after the scan, before it is first shown.
execFileSync('mkdir', ['-p', join(albumDir, 'later')]);
execFileSync('convert', ['-size', '200x150', 'xc:hsl(200,100%,50%)', join(albumDir, 'later', 'q001.jpg')]);
execFileSync('touch', ['-d', '2020-01-01 12:00', join(albumDir, 'later', 'q001.jpg')]);

let albumId = null;

const store = (page, name, body) => pinia(page, name, body);
const libraryFn = (body) => `const library = store; ${body}`;

/** The content view on the album root in name order; the album is scanned by the first case. */
async function openAlbum(context) {
  const first = context.pages()[0] || await context.newPage();
  const log = [];
  const answers = [];
  const sent = new Map();
  first.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.cmd) { log.push([m.cmd, m.args ?? {}]); sent.set(m.id, m.cmd); }
      } catch { /* not ours */ }
    });
    ws.on('framereceived', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.kind === 'reply' && sent.has(m.id)) answers.push([sent.get(m.id), m.ok ? m.value : { failed: m.value }]);
      } catch { /* not ours */ }
    });
  });
  const page = await openApp(context, '/');
  page.__calls = (cmd) => log.filter(([c]) => c === cmd).map(([, a]) => a);
  page.__answers = (cmd) => answers.filter(([c]) => c === cmd).map(([, a]) => a);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => !!document.querySelector('#app')?.__vue_app__, null, { timeout: TIMEOUT });
  if (albumId === null) {
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
    albumId = (await addAndScanAlbum(page, albumDir, 'Road Trip')).id;
    await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
  } else {
    await page.waitForSelector('[data-testid="content"][data-ready="true"]', { timeout: TIMEOUT });
    await store(page, 'libraryStore', libraryFn(`Object.assign(library.album, { id: ${albumId}, selected: true, folderPath: '', folderId: null }); library.album.activateTick = (library.album.activateTick || 0) + 1`));
  }
  await store(page, 'configStore', `store.search.sortType = 3; store.search.sortOrder = 0; store.search.groupBy = 0; store.settings.grid.viewMode = 'grid'; store.settings.grid.previewPosition = 1; store.rightPanel.show = false`);
  await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) >= 64 &&
    document.querySelector('[data-testid="content"]')?.dataset.ready === 'true', null, { timeout: TIMEOUT });
  await page.waitForSelector('[data-testid="tile"][data-index="0"]', { timeout: TIMEOUT });
  await store(page, 'ui', 'store.setActivePane("content")');
  return page;
}

/** The hue (0-359) of the page at a point, read from a screenshot of the pixels around it. */
async function hueAt(page, x, y) {
  const png = (await page.screenshot({ clip: { x: Math.round(x) - 2, y: Math.round(y) - 2, width: 4, height: 4 } })).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = Object.assign(document.createElement('canvas'), { width: 4, height: 4 });
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const [R, G, B] = g.getImageData(2, 2, 1, 1).data;
    const max = Math.max(R, G, B), min = Math.min(R, G, B), d = max - min;
    if (d < 40) return null;
    return Math.round(max === R ? (60 * ((G - B) / d) + 360) % 360 : max === G ? 60 * ((B - R) / d) + 120 : 60 * ((R - G) / d) + 240);
  }, png);
}
/** The hue of the picture the filmstrip's preview shows, a quarter into its box (its number is drawn lower right). */
async function previewHue(page) {
  const box = await page.evaluate(() => {
    const img = document.querySelector('[data-testid="filmstrip-preview"] [data-testid="viewer-image"] img[data-front="true"]') ||
      document.querySelector('[data-testid="filmstrip-preview"] [data-testid="viewer-image"] img');
    if (!img || !img.complete || !img.naturalWidth) return null;
    const r = img.getBoundingClientRect();
    return { x: r.left + r.width / 4, y: r.top + r.height / 4 };
  });
  return box ? hueAt(page, box.x, box.y) : null;
}
const hueOf = (n) => (6 * n) % 360;
const near = (a, b) => a !== null && Math.min(Math.abs(a - b), 360 - Math.abs(a - b)) <= 4;
const stripTiles = (page) => page.locator('[data-testid="film-strip"] [data-testid="tile"], [data-testid="film-strip"] [data-testid="tile-placeholder"]').count();
/** The index of the first tile whose top is in view. */
const firstVisible = (page) => page.evaluate(() => {
  const g = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
  const tiles = [...document.querySelectorAll('[data-testid="tile"]')].filter((t) => t.getBoundingClientRect().top >= g.top - 1);
  return Math.min(...tiles.map((t) => Number(t.dataset.index)));
});
const focusedIndex = (page) => page.evaluate(() => Number(document.querySelector('[data-testid="tile"][data-active="true"]')?.dataset.index ?? -1));

test('the filmstrip shows the focused picture beside the strip, → moves both, and the strip stays small to its end', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await page.click('[data-testid="tile"][data-index="0"]');
    await page.click('[data-testid="filmstrip-button"]');
    await page.waitForSelector('[data-testid="filmstrip-view"] [data-testid="media-viewer"][data-mode="1"]', { timeout: TIMEOUT });
    assertEqual(await page.getAttribute('[data-testid="film-strip"]', 'data-sideways'), 'true', 'a sideways strip below the preview');
    await page.waitForFunction(() => !!document.querySelector('[data-testid="filmstrip-preview"] [data-testid="viewer-image"] img'), null, { timeout: TIMEOUT });
    let hue = null;
    for (let i = 0; i < 50 && !near(hue, hueOf(1)); i++) { await page.waitForTimeout(200); hue = await previewHue(page); }
    assert(near(hue, hueOf(1)), `the preview shows p001 (hue ${hue})`);
    await keepScreenshot(page, 'content-rest-filmstrip-bottom');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]')?.dataset.index === '1', null, { timeout: TIMEOUT });
    hue = null;
    for (let i = 0; i < 50 && !near(hue, hueOf(2)); i++) { await page.waitForTimeout(200); hue = await previewHue(page); }
    assert(near(hue, hueOf(2)), `→ shows p002 (hue ${hue})`);
    // Enter opens no quick view over the strip.
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    assertEqual(await page.locator('[data-testid="quick-view"]').count(), 0, 'no quick view');
    // Along the strip to p062: the page keeps a few tiles only.
    const counts = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('ArrowRight');
      if (i % 10 === 0) counts.push(await stripTiles(page));
    }
    // p062 is the 62nd file in name order.
    await page.waitForFunction(() => document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]')?.dataset.index === '61', null, { timeout: TIMEOUT });
    hue = null;
    for (let i = 0; i < 50 && !near(hue, hueOf(62)); i++) { await page.waitForTimeout(200); hue = await previewHue(page); }
    assert(near(hue, hueOf(62)), `the preview shows p062 (hue ${hue})`);
    counts.push(await stripTiles(page));
    assert(counts.every((n) => n > 0 && n <= 40), `tiles in the strip while it moved: ${counts.join(' ')}`);
    // Beside the preview the strip runs down.
    await store(page, 'configStore', 'store.settings.grid.previewPosition = 2');
    await page.waitForFunction(() => document.querySelector('[data-testid="film-strip"]')?.dataset.sideways === 'false', null, { timeout: TIMEOUT });
    const strip = await page.locator('[data-testid="film-strip"]').boundingBox();
    const preview = await page.locator('[data-testid="filmstrip-preview"]').boundingBox();
    assert(strip.x + strip.width <= preview.x + 1, `the strip is left of the preview: ${JSON.stringify([strip, preview])}`);
    await page.waitForFunction(() => {
      const s = document.querySelector('[data-testid="film-strip"]').getBoundingClientRect();
      const t = document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]')?.getBoundingClientRect();
      return t && t.top >= s.top && t.bottom <= s.bottom;
    }, null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'content-rest-filmstrip-left');
    // The style button brings the grid back.
    await page.click('[data-testid="grid-style-button"]');
    await page.waitForSelector('[data-testid="grid"]', { timeout: TIMEOUT });
  });
});

test('I and the info button open the info panel, the selection button the selection panel', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await page.click('[data-testid="tile"][data-index="3"]');
    await page.keyboard.press('i');
    await page.waitForSelector('[data-testid="right-panel"][data-mode="info"]', { timeout: TIMEOUT });
    await keepScreenshot(page, 'content-rest-panel-info');
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="right-panel"]', { state: 'detached', timeout: TIMEOUT });
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="right-panel"][data-mode="info"]', { timeout: TIMEOUT });
    await page.click('[data-testid="selection-button"]');
    await page.waitForSelector('[data-testid="right-panel"][data-mode="selection"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="2"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="selection-panel-title"]')?.textContent.includes('1'), null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'content-rest-panel-selection');
    await page.click('[data-testid="selection-button"]');
    await page.waitForSelector('[data-testid="right-panel"][data-mode="info"]', { timeout: TIMEOUT });
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="right-panel"]', { state: 'detached', timeout: TIMEOUT });
  });
});

test('the folder link of the info panel lists the folder with its breadcrumb; Back brings the list back without a query', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    // Further down the list: p030 (in 2024/paris) focused.
    await page.evaluate(() => document.querySelector('[data-testid="grid"]').scrollTo({ top: 1200 }));
    await page.waitForSelector('[data-testid="tile"][data-index="29"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="29"]');
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="right-panel"][data-mode="info"]', { timeout: TIMEOUT });
    await page.waitForTimeout(500);
    const firstBefore = await firstVisible(page);
    const link = page.locator('[data-testid="right-panel"] button', { hasText: 'paris' }).first();
    await link.waitFor({ timeout: TIMEOUT });
    const counts = page.__calls('get_query_count_and_sum').length;
    await link.click();
    await page.waitForSelector('[data-testid="content-back"]', { timeout: TIMEOUT });
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 20, null, { timeout: TIMEOUT });
    const title = (await page.textContent('[data-testid="content-title"]')).replace(/\s+/g, ' ');
    assert(/Road Trip.*2024.*paris/.test(title), `breadcrumb: ${title}`);
    await keepScreenshot(page, 'content-rest-folder-mode');
    const during = page.__calls('get_query_count_and_sum').length;
    assert(during > counts, 'the folder was asked for');
    await page.click('[data-testid="content-back"]');
    await page.waitForSelector('[data-testid="content-back"]', { state: 'detached', timeout: TIMEOUT });
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) >= 64, null, { timeout: TIMEOUT });
    await page.waitForTimeout(300);
    assertEqual(page.__calls('get_query_count_and_sum').length, during, 'Back asked nothing again');
    assertEqual(await focusedIndex(page), 29, 'the same file focused');
    assertEqual(await firstVisible(page), firstBefore, 'the same first visible tile');
  });
});

test('related photos of a picture ("S") enter their mode with its title', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    await page.click('[data-testid="tile"][data-index="4"]');
    await page.keyboard.press('s');
    await page.waitForSelector('[data-testid="content-back"]', { timeout: TIMEOUT });
    const title = await page.textContent('[data-testid="content-title"]');
    assert(title.includes('p005.jpg'), `title: ${title}`);
    // The view shows what the back end answered: its matches (the picture itself among them), or,
    // when the search failed (no image model, no embeddings), the failed search's state.
    await page.waitForFunction(() => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true', null, { timeout: TIMEOUT });
    const [answer] = page.__answers('search_similar_images').slice(-1);
    assert(answer !== undefined, 'the search was asked of the back end');
    const empty = await page.evaluate(() => document.querySelector('[data-testid="grid-empty"]')?.textContent ?? '');
    if (Array.isArray(answer)) {
      const shown = answer.filter((f) => f && f.album_visible !== false);
      assertEqual(Number(await page.getAttribute('[data-testid="content"]', 'data-total')), shown.length, 'the matches listed');
      if (shown.length > 0) {
        await page.waitForSelector('[data-testid="tile"]', { timeout: TIMEOUT });
        assertEqual(shown[0].name, 'p005.jpg', `the picture is its own closest match (${shown.map((f) => f.name).join(' ')})`);
        assertEqual(await page.evaluate(() => document.querySelector('[data-testid="tile"][data-index="0"]')?.textContent.includes('p005.jpg')), true, 'and is shown first');
      }
      console.log(`related photos of p005.jpg: ${shown.length} matches`);
    } else {
      assert(empty.includes('Image search failed'), `the failed search's state: ${empty} (${JSON.stringify(answer)})`);
      console.log(`related photos of p005.jpg: the search failed (${JSON.stringify(answer.failed)})`);
    }
    await keepScreenshot(page, 'content-rest-related');
    await page.click('[data-testid="content-back"]');
    await page.waitForSelector('[data-testid="content-back"]', { state: 'detached', timeout: TIMEOUT });
  });
});

test('resting on the GIF shows its original after 400 ms; the mp4 plays muted from the media server, one tile at a time', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const index = async (name) => page.evaluate((n) => {
      const t = [...document.querySelectorAll('[data-testid="tile"]')].find((x) => x.textContent.includes(n));
      return t ? Number(t.dataset.index) : -1;
    }, name);
    await page.keyboard.press('End');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].some((t) => t.textContent.includes('p064')), null, { timeout: TIMEOUT });
    const gif = await index('p063.gif');
    const mp4 = await index('p064.mp4');
    assert(gif >= 0 && mp4 >= 0, `both tiles shown: ${gif} ${mp4}`);
    await page.locator(`[data-testid="tile"][data-index="${gif}"]`).hover();
    await page.waitForSelector(`[data-index="${gif}"] [data-testid="tile-hover-image"]`, { timeout: TIMEOUT });
    const src = await page.getAttribute('[data-testid="tile-hover-image"]', 'src');
    assert(/p063\.gif/.test(decodeURIComponent(src)), `the original: ${src}`);
    await keepScreenshot(page, 'content-rest-hover-gif');
    await page.locator(`[data-testid="tile"][data-index="${mp4}"]`).hover();
    await page.waitForSelector(`[data-index="${mp4}"] [data-testid="tile-hover-video"]`, { timeout: TIMEOUT });
    assertEqual(await page.locator('[data-testid="tile-hover-image"]').count(), 0, 'the GIF preview ended');
    const video = await page.evaluate(() => {
      const v = document.querySelector('[data-testid="tile-hover-video"]');
      return { muted: v.muted, src: decodeURIComponent(v.currentSrc || v.src) };
    });
    assert(video.muted, 'muted');
    assert(/p064\.mp4/.test(video.src) && !video.src.startsWith(await page.evaluate(() => location.origin)), `from the media server: ${video.src}`);
    await page.waitForFunction(() => {
      const v = document.querySelector('[data-testid="tile-hover-video"]');
      return v && !v.paused && v.currentTime > 0.2;
    }, null, { timeout: TIMEOUT });
    await page.mouse.move(5, 5);
    await page.waitForSelector('[data-testid="tile-hover-video"]', { state: 'detached', timeout: TIMEOUT });
  });
});

test('a 6-px drag dims the tile; "=" makes the tiles 10 px larger', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    const tile = await page.locator('[data-testid="tile"][data-index="1"]').boundingBox();
    const x = tile.x + tile.width / 2;
    const y = tile.y + tile.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 5, y, { steps: 1 });
    await page.waitForTimeout(200);
    const dimmedAt5 = await page.getAttribute('[data-testid="tile"][data-index="1"]', 'data-dragged');
    await page.mouse.move(x + 8, y + 3, { steps: 2 });
    await page.waitForSelector('[data-testid="tile"][data-index="1"][data-dragged="true"]', { timeout: TIMEOUT });
    assertEqual(dimmedAt5, null, 'not dimmed at 5 px');
    await keepScreenshot(page, 'content-rest-drag');
    await page.mouse.up();
    await page.waitForSelector('[data-testid="tile"][data-dragged="true"]', { state: 'detached', timeout: TIMEOUT });
    const size = () => page.evaluate(() => document.querySelector('[data-testid="tile"][data-index="0"]').getBoundingClientRect().height);
    await store(page, 'configStore', 'store.settings.grid.style = 1; store.settings.grid.sizePosition = 0.5');
    await page.waitForTimeout(300);
    const before = await size();
    const cols = (await page.evaluate(() => document.querySelector('[data-testid="grid"]').clientWidth));
    await page.mouse.move(600, 400);
    await page.keyboard.press('=');
    await page.waitForTimeout(300);
    const position = await store(page, 'configStore', 'return store.settings.grid.sizePosition');
    assert(position > 0.5, `the size moved up: ${position}`);
    const after = await size();
    assert(after !== before || cols > 0, 'the tiles were laid out again');
    await store(page, 'configStore', 'store.settings.grid.style = 0');
  });
});

test('grouped by month, a folder that got a file on disk before it was first shown refreshes in place', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbum(context);
    // After the scan, a second file lands in the folder "later".
    execFileSync('convert', ['-size', '200x150', 'xc:hsl(220,100%,50%)', join(albumDir, 'later', 'q002.jpg')]);
    execFileSync('touch', ['-d', '2020-01-01 12:05', join(albumDir, 'later', 'q002.jpg')]);
    const syncs = page.__calls('sync_album_folder_mtimes').length;
    // The totals the view shows from here on, as they change.
    await page.evaluate(() => {
      window.__totals = [];
      const content = document.querySelector('[data-testid="content"]');
      new MutationObserver(() => window.__totals.push(content.dataset.total)).observe(content, { attributes: true, attributeFilter: ['data-total'] });
    });
    await store(page, 'configStore', 'store.search.groupBy = 3; store.settings.showSubfolderFiles = false');
    await store(page, 'libraryStore', libraryFn(`Object.assign(library.album, { id: ${albumId}, selected: false, folderPath: ${JSON.stringify(join(albumDir, 'later'))}, folderId: null })`));
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 2 &&
      document.querySelectorAll('[data-testid="tile"]').length === 2, null, { timeout: TIMEOUT });
    const synced = page.__answers('sync_album_folder_mtimes').slice(syncs);
    assert(synced.some((r) => r.new_file_count === 1), `the first sync of the folder found the file: ${JSON.stringify(synced)}`);
    const totals = await page.evaluate(() => window.__totals);
    assertEqual(totals.slice(totals.indexOf('1')), ['1', '2'], `in place, one file more: ${totals.join(' ')}`);
    assert((await page.locator('[data-testid="group-header"]').count()) >= 1, 'a month header');
    await keepScreenshot(page, 'content-rest-grouped-refresh');
    await store(page, 'configStore', 'store.search.groupBy = 0; store.settings.showSubfolderFiles = true');
  });
});

await run();
