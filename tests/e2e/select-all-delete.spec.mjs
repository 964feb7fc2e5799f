// Mock mode, a library of 100,000 files: select all and Del load the whole selection, ask with
// the count of all 100,000, and Cancel sends no delete.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 60000;

test('select all of 100,000 and Del asks for all of them; Cancel deletes nothing', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000 });
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
    await page.waitForSelector('[data-testid="tile"][data-index="0"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"][data-index="0"]');
    await page.keyboard.press('Control+A');
    await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.includes('100,000'), null, { timeout: TIMEOUT });
    await page.keyboard.press('Delete');
    // More than 1,000 files: the large-batch question may come first.
    const first = await page.waitForSelector('[data-testid="delete-summary"], [data-testid="msgbox-ok"]', { timeout: TIMEOUT });
    if ((await first.getAttribute('data-testid')) === 'msgbox-ok') await first.click();
    const summary = await (await page.waitForSelector('[data-testid="delete-summary"]', { timeout: TIMEOUT })).textContent();
    await keepScreenshot(page, 'select-all-delete');
    assert(summary.includes('100,000'), `the dialog counts all of them: ${summary}`);
    const loaded = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_files_by_ids').reduce((n, c) => n + c.fileIds.length, 0));
    assert(loaded >= 99000, `the selection's records were loaded: ${loaded}`);
    await page.click('[data-testid="delete-cancel"]');
    await page.waitForSelector('[data-testid="delete-summary"]', { state: 'detached', timeout: TIMEOUT });
    assertEqual(await page.evaluate(() => ['batch_delete_files', 'delete_file', 'delete_file_permanently'].flatMap((c) => window.__VYX_MOCK__.callsOf(c))), [], 'nothing sent');
  });
});

await run();
