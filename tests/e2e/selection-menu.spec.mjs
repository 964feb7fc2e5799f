// Mock mode: the file menu at the pointer, and the selection panel with its thumbnails and a
// rating for the whole selection in one batch.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;

async function openGrid(context) {
  const page = await openMockApp(context, {
    albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 500,
    commands: { set_file_rating: 1, set_last_selected_item_index: null, batch_update_file_metadata: { savedIds: [] } },
  });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
  return page;
}

test('right-click opens the file menu at the pointer, inside the window; a rating from it is stored', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    const box = await page.locator('[data-index="3"]').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.click(at.x, at.y, { button: 'right' });
    const menu = await page.waitForSelector('[data-testid="context-menu"]', { timeout: TIMEOUT });
    const m = await menu.boundingBox();
    assert(Math.abs(m.x - at.x) <= 1 && Math.abs(m.y - at.y) <= 1, `menu at ${m.x},${m.y}, pointer at ${at.x},${at.y}`);
    assert(m.x + m.width <= 1200 - 8 && m.y + m.height <= 800 - 8, `menu inside the window: ${JSON.stringify(m)}`);
    await page.hover('[data-context-menu] [data-menu-id="ratings"]');
    await page.waitForSelector('[data-context-menu] [data-menu-id="rating-4"]', { timeout: TIMEOUT });
    await keepScreenshot(page, 'file-menu');
    await page.click('[data-context-menu] [data-menu-id="rating-4"]');
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('set_file_rating').length === 1, null, { timeout: TIMEOUT });
    assertEqual(await page.evaluate(() => window.__VYX_MOCK__.callsOf('set_file_rating')), [{ fileId: 4, rating: 4 }], 'rating of the focused file');
    assertEqual(await page.locator('[data-testid="context-menu"]').count(), 0, 'menu closed');
  });
});

test('the selection panel shows the selected thumbnails and rates them in one batch', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    await page.click('[data-index="0"]');
    await page.click('[data-index="2"]', { modifiers: ['Control'] });
    await page.waitForSelector('[data-testid="selection-bar"]', { timeout: TIMEOUT });
    assertEqual((await page.textContent('[data-testid="selection-count"]')).trim(), '2 selected', 'floating bar');
    await page.click('[data-testid="selection-count"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="selection-thumb"]').length === 2, null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'selection-panel');
    await page.click('[data-testid="selection-rating-3"]');
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('batch_update_file_metadata').length === 1, null, { timeout: TIMEOUT });
    const batch = await page.evaluate(() => window.__VYX_MOCK__.callsOf('batch_update_file_metadata'));
    assertEqual(batch[0].params.rating, 3, 'batch rating');
    assertEqual([...batch[0].params.fileIds].sort(), [1, 3], 'batch ids');
    assertEqual(await page.evaluate(() => window.__VYX_MOCK__.callsOf('set_file_rating').length), 0, 'no single ratings');
    await page.click('[data-testid="selection-thumb"] >> nth=0');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="selection-thumb"]').length === 1, null, { timeout: TIMEOUT });
  });
});

test('choosing the first file in selection mode moves none of the panel\'s buttons', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    await page.click('[data-testid="selection-button"]');
    await page.waitForSelector('[data-testid="selection-panel"]', { timeout: TIMEOUT });
    const before = await page.locator('[data-testid="selection-rating-3"]').boundingBox();
    const favBefore = await page.locator('[data-testid="selection-favorite"]').boundingBox();
    await page.click('[data-index="1"]');
    await page.waitForSelector('[data-testid="selection-thumb"]', { timeout: TIMEOUT });
    assertEqual(await page.locator('[data-testid="selection-rating-3"]').boundingBox(), before, 'the stars stay where they were');
    assertEqual(await page.locator('[data-testid="selection-favorite"]').boundingBox(), favBefore, '"Favorite all" stays where it was');
  });
});

await run();
