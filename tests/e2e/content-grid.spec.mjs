// The content grid in mock mode: paging and virtualisation on 10,000 files, the four styles,
// stable tiles while pages and thumbnails arrive.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;
const ALBUM = { id: 1, name: 'Trips', path: '/photos/trips' };

async function openGrid(context, o = {}) {
  const page = await openMockApp(context, { albums: [ALBUM], files: 10000, ...o });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  await page.waitForSelector('[data-testid="tile"]', { timeout: TIMEOUT });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
  return page;
}
const TILES = '[data-testid="tile"], [data-testid="tile-placeholder"]';
// Cards of 120 px with two labels: 140 px wide, rows 174 px high.
const tileLimit = (page) => page.$eval('[data-testid="grid"]', (g) =>
  (Math.ceil(g.clientHeight / 174) + 1 + 8) * Math.floor(g.clientWidth / 140));
const fileCalls = (page) => page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_files').map((a) => [a.offset, a.limit]));

test('10,000 files: the visible chunks load first, one prefetch after, and only the rows in view are in the page', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    await page.waitForTimeout(500);
    const calls = await fileCalls(page);
    assert(calls.length >= 2 && calls[0][0] === 0, `first chunk at 0: ${JSON.stringify(calls)}`);
    const keys = calls.map((c) => c.join(':'));
    assertEqual(new Set(keys).size, keys.length, 'no chunk asked twice');
    const tiles = await page.locator(TILES).count();
    const limit = await tileLimit(page);
    assert(tiles <= limit, `tiles in the page: ${tiles} > ${limit}`);
    await keepScreenshot(page, 'grid-cards');
  });
});

test('a drag of the scroll thumb to the end keeps the page small and loads the end', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    const box = await page.locator('[data-testid="scroll-thumb"]').boundingBox();
    const track = await page.locator('[data-testid="scroll-track"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 5);
    await page.mouse.down();
    let most = 0;
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(box.x + box.width / 2, box.y + 5 + (track.height * i) / 10, { steps: 2 });
      most = Math.max(most, await page.locator(TILES).count());
    }
    await page.mouse.up();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].some((t) => Number(t.dataset.index) > 9900),
      null, { timeout: TIMEOUT });
    const limit = await tileLimit(page);
    assert(most <= limit, `tiles during the drag: ${most} > ${limit}`);
    const keys = (await fileCalls(page)).map((c) => c.join(':'));
    assertEqual(new Set(keys).size, keys.length, 'no chunk asked twice');
  });
});

test('the four styles draw, and a tile keeps its box when its image arrives', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context, { delays: { get_file_thumbs: 400 } });
    for (const [style, name] of [[1, 'squares'], [2, 'justified'], [3, 'masonry'], [0, 'cards']]) {
      await page.click('[data-testid="grid-style-button"]');
      await page.waitForTimeout(700);
      if (style !== 0) await keepScreenshot(page, `grid-${name}`);
    }
    // Cards again: a fresh tile's box before and after its thumbnail.
    await page.evaluate(() => { document.querySelector('[data-testid="grid"]').scrollTop = 40000; });
    await page.waitForSelector('[data-testid="tile"]:not(:has([data-testid="tile-image"]))', { timeout: TIMEOUT });
    const before = await page.$eval('[data-testid="tile"]:not(:has([data-testid="tile-image"]))', (t) => [t.dataset.index, t.getBoundingClientRect().toJSON()]);
    await page.waitForFunction((i) => !!document.querySelector(`[data-index="${i}"] [data-testid="tile-image"]`), before[0], { timeout: TIMEOUT });
    const after = await page.$eval(`[data-index="${before[0]}"]`, (t) => t.getBoundingClientRect().toJSON());
    assertEqual([after.width, after.height, after.x, after.y], [before[1].width, before[1].height, before[1].x, before[1].y], 'tile box');
  });
});

test('justified rows: the first visible tile stays put while the pages above it load', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [ALBUM], files: 10000, delays: { get_query_files: 300 } });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.click('[data-testid="grid-style-button"]');
    await page.click('[data-testid="grid-style-button"]');
    await page.waitForTimeout(800);
    await page.evaluate(() => { document.querySelector('[data-testid="grid"]').scrollTop = 60000; });
    await page.waitForTimeout(100);
    const first = await page.evaluate(() => {
      const top = document.querySelector('[data-testid="grid"]').getBoundingClientRect().top;
      const tiles = [...document.querySelectorAll('[data-testid="tile"], [data-testid="tile-placeholder"]')].filter((t) => t.getBoundingClientRect().bottom > top + 1);
      tiles.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top || a.getBoundingClientRect().left - b.getBoundingClientRect().left);
      const t = tiles[0];
      return [t.dataset.index, t.getBoundingClientRect().top];
    });
    await page.waitForTimeout(2500);
    const now = await page.$eval(`[data-index="${first[0]}"]`, (t) => t.getBoundingClientRect().top);
    assert(Math.abs(now - first[1]) <= 1, `tile ${first[0]} moved from ${first[1]} to ${now}`);
  });
});

test('a list grouped by month shows its headers and files', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    await page.click('[data-testid="group-menu"] button');
    await page.getByText('Month', { exact: true }).click();
    await page.waitForSelector('[data-testid="group-header"]', { timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
    const header = await page.textContent('[data-testid="group-header"]');
    assert(/2023/.test(header), `first header: ${header}`);
    const rows = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_grouped_query_rows').map((a) => [a.offset, a.limit, a.params.groupBy]));
    assert(rows.length >= 1 && rows[0][0] === 0 && rows[0][2] === 3, `grouped requests: ${JSON.stringify(rows)}`);
    await keepScreenshot(page, 'grid-grouped-by-month');
  });
});

test('Ctrl-click selects two tiles; a held rating key rates once', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context, { commands: { set_file_rating: 1, set_last_selected_item_index: null } });
    await page.click('[data-index="0"]');
    await page.keyboard.down('5');
    for (let i = 0; i < 5; i++) await page.keyboard.down('5');
    await page.keyboard.up('5');
    await page.waitForTimeout(200);
    const ratings = await page.evaluate(() => window.__VYX_MOCK__.callsOf('set_file_rating'));
    assertEqual(ratings, [{ fileId: 1, rating: 5 }], 'one rating for a held key');
    await page.click('[data-index="2"]', { modifiers: ['Control'] });
    await page.waitForSelector('[data-testid="selection-bar"]', { timeout: TIMEOUT });
    assertEqual((await page.textContent('[data-testid="selection-count"]')).trim(), '2 selected', 'floating bar');
    await keepScreenshot(page, 'grid-selection');
  });
});

/** The page's pixels in `clip` as rows of [r, g, b]: the screenshot decoded by the page itself. */
async function gridPixels(page, clip) {
  const png = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(async ([b64, w, h]) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h });
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0, w, h);
    const d = ctx.getImageData(0, 0, w, h).data;
    return Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => [d[(y * w + x) * 4], d[(y * w + x) * 4 + 1], d[(y * w + x) * 4 + 2]]));
  }, [png, Math.round(clip.width), Math.round(clip.height)]);
}

test('selected cards keep an even gap: nothing is drawn where the corners of four selected tiles meet', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    const columns = await page.$$eval('[data-testid="tile"]', (ts) => ts.filter((t) => t.getBoundingClientRect().top === ts[0].getBoundingClientRect().top).length);
    await page.click('[data-index="0"]');
    await page.click(`[data-index="${3 * columns - 1}"]`, { modifiers: ['Shift'] });
    await page.waitForSelector(`[data-index="${3 * columns - 1}"][data-selected="true"]`, { timeout: TIMEOUT });
    await page.mouse.move(2, 400);
    await page.waitForTimeout(200);
    // The band where the first and second selected rows meet, across the first two columns.
    const below = await page.locator(`[data-index="${columns}"]`).boundingBox();
    const band = await gridPixels(page, { x: below.x, y: below.y - 4, width: below.width * 2, height: 8 });
    const corner = Math.round(below.width);
    const edge = Math.round(below.width / 2);
    const near = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 6);
    for (const y of [3, 4]) {
      assert(near(band[y][corner], band[y][edge]), `row ${y} of the band: ${band[y][corner]} where four tiles meet, ${band[y][edge]} between two`);
    }
    await keepScreenshot(page, 'grid-selected-rows');
  });
});

test('a scanning album shows its progress above the list and its status below it', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, {
      albums: [ALBUM, { id: 2, name: 'Home', path: '/photos/home' }], files: 200,
      commands: {
        get_current_library_state: { album: { id: 1, selected: true }, index: { status: 0, albumQueue: [] } },
        index_album: null, get_index_recovery_info: null,
      },
    });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.click('[data-testid="rail-1"]');
    await page.evaluate(() => window.__VYX_MOCK__.fire('albums-refreshed', { albums: [] }));
    // Start a scan of album 1 through the library state, as the album list does.
    await page.evaluate(() => {
      const app = document.querySelector('#app').__vue_app__;
      const pinia = app.config.globalProperties.$pinia;
      const library = pinia._s.get('libraryStore');
      library.index.albumQueue.push(1, 2);
      library.index.status = 1;
    });
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('index_album').length === 1, null, { timeout: TIMEOUT });
    await page.evaluate(() => window.__VYX_MOCK__.fire('index_progress', { album_id: 1, phase: 'discovering', discovered: 30, total: 100 }));
    await page.waitForFunction(() => document.querySelector('[data-testid="scan-status"]')?.textContent.includes('30 of 100'), null, { timeout: TIMEOUT });
    const width = await page.$eval('[data-testid="scan-progress"] > div', (d) => d.style.width);
    assertEqual(width, '14%', 'progress bar');
    await page.evaluate(() => window.__VYX_MOCK__.fire('index_progress', { album_id: 1, phase: 'preparing_previews', processed: 50, total: 100 }));
    await page.waitForFunction(() => document.querySelector('[data-testid="scan-progress"] > div')?.style.width === '68%', null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'grid-scanning');
    await page.evaluate(() => window.__VYX_MOCK__.fire('index_finished', { album_id: 1, library_id: 'L1', total: 100, indexed: 100, processed: 100 }));
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('index_album').map((a) => a.albumId).join() === '1,2', null, { timeout: TIMEOUT });
  });
});

await run();
