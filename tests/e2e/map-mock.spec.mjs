// The map at 100,000 geotagged places in mock mode: the markers drawn are the clusters in view,
// never one a point, the clustering worker gets the points once for their version however the map
// moves, and a failing point load leaves an empty map.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 30000;
const POINTS = 100000;

/** Places spread over the inhabited latitudes, deterministic. */
function spreadPoints(n) {
  const out = [];
  let s = 12345;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
  for (let i = 0; i < n; i++) out.push({ rank: i + 1, lat: -55 + rnd() * 125, lon: -180 + rnd() * 360, count: 1 + (i % 3), file_id: i + 1 });
  return out;
}

// Counts what the page posts to workers: requests, and those that carry points.
function countWorkerPosts() {
  const post = Worker.prototype.postMessage;
  window.__workerPosts = { all: 0, withPoints: 0 };
  Worker.prototype.postMessage = function (m, ...rest) {
    window.__workerPosts.all++;
    if (m && Array.isArray(m.points)) window.__workerPosts.withPoints++;
    return post.call(this, m, ...rest);
  };
}

async function openMap(context, commands) {
  await context.addInitScript(countWorkerPosts);
  const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 200, width: 1280, height: 800, commands });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  await page.waitForSelector('[data-testid="tile"]', { timeout: TIMEOUT });
  const start = Date.now();
  await page.click('[data-testid="map-button"]');
  return { page, start };
}

const moveTo = (page, lat, lon, zoom) => page.evaluate(([a, o, z]) =>
  document.querySelector('[data-testid="photo-map-canvas"]').__photoMap.setView([a, o], z, { animate: false }), [lat, lon, zoom]);

test('100,000 places: markers of the clusters in view, points sent once', async () => {
  await withBrowser(async (context) => {
    const points = spreadPoints(POINTS);
    const files = points.reduce((n, p) => n + p.count, 0);
    const { page, start } = await openMap(context, { get_gps_map_points: points });
    await page.waitForSelector('[data-testid="map-marker"]', { timeout: TIMEOUT });
    console.log(`first markers ${Date.now() - start} ms after the map button`);
    assertEqual(await page.getAttribute('[data-testid="photo-map"]', 'data-clusterer'), 'worker', 'clustered in the worker');
    for (const [lat, lon, zoom] of [[20, 0, 2], [48, 10, 5], [35, 139, 7], [-20, 180, 3], [10, -60, 4], [20, 0, 2]]) {
      await moveTo(page, lat, lon, zoom);
      await page.waitForTimeout(400);
      const n = await page.$$eval('[data-testid="map-marker"]', (els) => els.length);
      // At most a marker per spacing cell of the viewport widened by 176 px, and those leaving.
      const box = await page.locator('[data-testid="photo-map"]').boundingBox();
      const cells = Math.ceil((box.width + 352) / 48) * Math.ceil((box.height + 352) / 48);
      assert(n > 0 && n <= cells, `markers at ${lat},${lon} zoom ${zoom}: ${n} (cells ${cells})`);
    }
    const posts = await page.evaluate(() => window.__workerPosts);
    assertEqual(posts.withPoints, 1, 'the points went to the worker once');
    assert(posts.all >= 6, `a request for each view: ${posts.all}`);
    assertEqual((await page.textContent('[data-testid="map-photo-count"]')).trim(), `${files.toLocaleString('en')} photos`, 'photo count');
    await keepScreenshot(page, 'map-mock-100k');
  });
});

test('a failing point load shows an empty map', async () => {
  await withBrowser(async (context) => {
    const { page } = await openMap(context, {});
    await page.waitForFunction(() => document.querySelector('[data-testid="map-photo-count"]')?.textContent.trim() === 'No photos in this area',
      null, { timeout: TIMEOUT });
    assertEqual(await page.$$eval('[data-testid="map-marker"]', (els) => els.length), 0, 'no markers');
  });
});

await run();
