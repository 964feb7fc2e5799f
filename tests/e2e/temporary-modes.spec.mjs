// Mock mode: related photos as a temporary mode over the list and Back to it, and the hover
// preview of an animated image.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;
const related = [12, 40, 7].map((id) => ({
  id, name: `IMG_${String(id).padStart(5, '0')}.jpg`, size: 1000, companion_size: 0, file_type: 1, width: 1500, height: 1000,
  rating: 0, culling_flag: 0, rotate: 0, file_path: `/photos/trips/folder-0/IMG_${String(id).padStart(5, '0')}.jpg`, album_id: 1,
  album_visible: true, album_accessible: true, has_thumbnail: true,
}));

async function openGrid(context, o = {}) {
  const page = await openMockApp(context, {
    albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 300,
    commands: { set_last_selected_item_index: null, set_image_search_model: { activeModel: 0, multilingualAvailable: false }, search_similar_images: related, check_gstreamer_available: true },
    ...o,
  });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 10, null, { timeout: TIMEOUT });
  return page;
}
const tileCount = (page) => page.locator('[data-testid="tile"]').count();

test('related photos replace the list until Back, which brings the same list back without asking again', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context);
    await page.click('[data-index="4"]');
    const counts = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_count_and_sum').length);
    await page.keyboard.press('s');
    await page.waitForSelector('[data-testid="content-back"]', { timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 3, null, { timeout: TIMEOUT });
    const title = await page.textContent('[data-testid="content-title"]');
    assert(title.includes('Similar images - IMG_00005.jpg'), `title: ${title}`);
    const search = await page.evaluate(() => window.__VYX_MOCK__.callsOf('search_similar_images'));
    assertEqual(search[0].params, { searchText: '', fileId: 5, threshold: 0.7, fileType: 0 }, 'search by example');
    await keepScreenshot(page, 'related-photos');
    await page.click('[data-testid="content-back"]');
    await page.waitForSelector('[data-testid="content-back"]', { state: 'detached', timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 10, null, { timeout: TIMEOUT });
    assert((await tileCount(page)) > 10, 'the list is back');
    assertEqual(await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_query_count_and_sum').length), counts, 'no new count query');
    const ring = await page.locator('[data-index="4"] .ring-2').count();
    assertEqual(ring, 1, 'the focus is back on the fifth file');
  });
});

test('resting on a GIF shows its original after 400 ms; leaving it ends the preview', async () => {
  await withBrowser(async (context) => {
    const page = await openGrid(context, { gifIds: [3] });
    const tile = page.locator('[data-index="2"]');
    await tile.hover();
    await page.waitForTimeout(200);
    assertEqual(await page.locator('[data-testid="tile-hover-image"]').count(), 0, 'nothing before 400 ms');
    await page.waitForSelector('[data-index="2"] [data-testid="tile-hover-image"]', { timeout: TIMEOUT });
    const src = await page.getAttribute('[data-testid="tile-hover-image"]', 'src');
    assert(src.includes('/__media/') && src.includes('gif'), `original URL: ${src}`);
    await page.mouse.move(5, 5);
    await page.waitForSelector('[data-testid="tile-hover-image"]', { state: 'detached', timeout: TIMEOUT });
    // A JPEG tile has nothing to preview.
    await page.locator('[data-index="5"]').hover();
    await page.waitForTimeout(700);
    assertEqual(await page.locator('[data-testid="tile-hover-image"], [data-testid="tile-hover-video"]').count(), 0, 'no preview of a JPEG');
  });
});

await run();
