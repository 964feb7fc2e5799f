// The main window: on the real back end with an empty library, and in mock mode with an album.
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;

async function booted(page) {
  await page.waitForSelector('[data-testid="home"]', { timeout: TIMEOUT });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
}

const enabledRailValues = (page) => page.$$eval('[data-testid^="rail-"]',
  (buttons) => buttons.filter((b) => !b.disabled).map((b) => Number(b.dataset.value)));

test('an empty library welcomes with three cards and offers only the album view', async () => {
  await withBrowser(async (context) => {
    const page = await openApp(context, '/');
    await page.setViewportSize({ width: 1200, height: 800 });
    await booted(page);
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
    assertEqual(await page.locator('[data-testid="welcome-card"]').count(), 3, 'welcome cards');
    assertEqual(await enabledRailValues(page), [1], 'enabled rail buttons');
    await keepScreenshot(page, 'main-window-empty-library');
  });
});

test('mock mode: with an album every rail button works and the library menu shows counts', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 1234 });
    await booted(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid^="rail-"]:not([disabled])').length === 8,
      null, { timeout: TIMEOUT });
    assertEqual(await enabledRailValues(page), [0, 1, 2, 3, 4, 5, 7, 8], 'enabled rail buttons (faces off)');
    await page.click('[data-testid="rail-0"]');
    await page.waitForSelector('[data-testid="library-panel"]', { timeout: TIMEOUT });
    await page.click('[data-testid="library-menu-button"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="library-menu-count"]')?.textContent === '1,234',
      null, { timeout: TIMEOUT });
    const all = await page.textContent('[data-testid="library-entry-all-files"]');
    assert(all.includes('1,234'), `library panel count: ${all}`);
    const calls = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_library_visible_counts'));
    assert(calls.length >= 1 && calls.every((a) => a.id === 'L1'), `count requests: ${JSON.stringify(calls)}`);
    await keepScreenshot(page, 'main-window-library-panel');
  });
});

test('mock mode: at 820 px with the album list open the content title keeps its first letters beside every button', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips to the sea', path: '/photos/trips' }], files: 50, width: 820, height: 700 });
    await booted(page);
    await page.click('[data-testid="rail-1"]');
    await page.click('[data-testid="album-row-1"]');
    await page.waitForFunction(() => (document.querySelector('[data-testid="content-title"]')?.textContent ?? '').includes('Trips'),
      null, { timeout: TIMEOUT });
    const title = await page.locator('[data-testid="content-title"]').boundingBox();
    const filter = await page.locator('[data-testid="file-type-menu"]').boundingBox();
    const info = await page.locator('[data-testid="content-toolbar"] button >> nth=-1').boundingBox();
    const toolbar = await page.locator('[data-testid="content-toolbar"]').boundingBox();
    assert(title.width >= 60, `the title is ${title.width} px wide`);
    assert(title.x + title.width <= filter.x, `the title (${title.x}+${title.width}) runs under the filter button at ${filter.x}`);
    assert(info.x + info.width <= toolbar.x + toolbar.width + 0.5, `the last button (${info.x}+${info.width}) leaves the toolbar (${toolbar.x}+${toolbar.width})`);
    await keepScreenshot(page, 'main-window-narrow-title');
  });
});

await run();
