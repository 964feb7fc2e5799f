// Image search on the real back end with the stand-in models that tests/e2e/run puts in
// VYX_MODELS_DIR: an album of 10 red, 10 green and 10 blue noisy photos is scanned, every photo
// gets its embedding, "Find similar images" (S) on a red photo shows the red photos first (each
// tile's hue read from its thumbnail), and a text search for "blue" through the page's IPC
// bridge answers the blue photos first. No request leaves the host.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, addAndScanAlbum, ipc, origin } from './harness.mjs';

const TIMEOUT = 60000;
const COLOURS = ['red', 'lime', 'blue'];

// The dominant channel of each shown tile's thumbnail, in grid order: by the tiles' list index,
// not their order in the page (rows that scroll in reuse the tiles of rows that left), and read
// again until the first `n` are all drawn (a list brought up to date after the scan draws its
// tiles anew).
const tileHues = async (page, n) => {
  let drawn = [];
  for (let i = 0; i < 50; i++) {
    if (i) await page.waitForTimeout(200);
    drawn = await readHues(page);
    const hues = Array.from({ length: n }, (_, k) => drawn.find(([index]) => index === k)?.[1]);
    if (hues.every(Boolean)) return hues;
  }
  return drawn.map(([index, hue]) => `${index}:${hue}`);
};
const readHues = (page) => page.evaluate(() => [...document.querySelectorAll('[data-index]')]
  .map((t) => [Number(t.dataset.index), t.querySelector('[data-testid="tile-image"]')])
  .filter(([, img]) => img && img.complete && img.naturalWidth > 0)
  .map(([index, img]) => {
    const c = document.createElement('canvas');
    c.width = 16; c.height = 16;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, 16, 16);
    const d = g.getImageData(0, 0, 16, 16).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
    return [index, ['red', 'lime', 'blue'][sum.indexOf(Math.max(...sum))]];
  }));

test('similar photos of a red photo are the red ones, and "blue" finds the blue ones', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-search-'));
  try {
    for (let i = 0; i < 30; i++) {
      const colour = COLOURS[i % 3];
      execFileSync('convert', ['-size', '160x120', `xc:${colour}`, '-attenuate', '0.5', '+noise', 'Gaussian',
        join(dir, `IMG_${String(i).padStart(2, '0')}_${colour}.jpg`)]);
    }
    await withBrowser(async (context) => {
      const outside = [];
      context.on('request', (r) => {
        const url = r.url();
        if (!url.startsWith(origin) && !url.startsWith('data:') && !url.startsWith('blob:')) outside.push(url);
      });
      const page = await openApp(context, '/');
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await page.evaluate(() => {
        window.__searchReady = 0;
        window.__VYX_IPC__.listen('index_finished', (e) => (window.__searchReady = (e.payload || e).search_ready));
      });
      await addAndScanAlbum(page, dir, 'Colours');
      await page.waitForFunction(() => window.__searchReady === 30, null, { timeout: TIMEOUT });
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile-image"]')].filter((t) => t.naturalWidth > 0).length >= 30,
        null, { timeout: TIMEOUT });
      const hues = await tileHues(page, 30);
      const red = hues.indexOf('red');
      assert(red >= 0, `a red tile among ${hues.join(' ')}`);
      await page.click(`[data-index="${red}"]`);
      await page.keyboard.press('s');
      await page.waitForSelector('[data-testid="content-back"]', { timeout: TIMEOUT });
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile-image"]')].filter((t) => t.naturalWidth > 0).length >= 10,
        null, { timeout: TIMEOUT });
      await page.waitForTimeout(500);
      assertEqual(await tileHues(page, 10), Array(10).fill('red'), 'the first ten similar photos');
      await keepScreenshot(page, 'image-search-similar');

      const blue = await ipc(page, 'search_similar_images', { params: { searchText: 'blue', threshold: 0.1 }, libraryId: null });
      assertEqual(blue.slice(0, 10).map((f) => f.name.split('_')[2]), Array(10).fill('blue.jpg'), 'the first ten photos of "blue"');
      assertEqual(await ipc(page, 'check_ai_status'), 'AI Models Loaded', 'the models are loaded');
      assertEqual(outside, [], 'requests that left the host');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
