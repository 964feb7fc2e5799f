// Mock mode, a library of 100,000 files: all of them selected, "Create collage..." warns once
// that only the first 100 are used and opens the montage window with those 100 ids.
import { test, run, withBrowser, openMockApp, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 60000;

test('all 100,000 selected open the collage with the first 100 and one warning', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, {
      albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000,
      commands: {
        'plugin:window|inner_size': { width: 1200, height: 800 }, 'plugin:window|outer_position': { x: 10, y: 20 },
        'plugin:window|scale_factor': 1, 'plugin:dialog|message': null,
      },
    });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.waitForSelector('[data-testid="tile"][data-index="0"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="0"]');
    await page.keyboard.press('Control+A');
    await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.includes('100,000'), null, { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="0"]', { button: 'right' });
    await page.click('[data-context-menu] [data-menu-id="create-montage"]');
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('plugin:webview|create_webview_window').length === 1, null, { timeout: TIMEOUT });
    const [created] = await page.evaluate(() => window.__VYX_MOCK__.callsOf('plugin:webview|create_webview_window'));
    const ids = new URLSearchParams(created.options.url.split('?')[1]).get('fileIds').split(',');
    assertEqual(ids.length, 100, 'the first 100 ids');
    assert(created.options.url.startsWith('/montage?fileIds='), created.options.url);
    assertEqual(created.options.label, 'montage', 'the montage window');
    const warnings = await page.evaluate(() => window.__VYX_MOCK__.callsOf('plugin:dialog|message'));
    assertEqual(warnings.map((w) => w.message), ['Only the first 100 photos are used in the collage.'], 'one warning');
  });
});

await run();
