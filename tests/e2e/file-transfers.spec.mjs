// Moves and copies on the real back end: two photos moved into a folder where one name is
// taken (Keep both), a copy out of the library, and a move out of it refused by a folder that
// cannot be written (or is gone), which keeps every file where it was; each is checked on disk and in the
// library file.
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, sql } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

/** The grid index of the tile that shows that file name, once the grid shows it (a list reloads after each change). */
const indexOf = async (page, name) => (await (await page.waitForFunction((n) => {
  const tile = [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes(n));
  return tile ? Number(tile.getAttribute('data-index')) + 1 : false;
}, name, { timeout: TIMEOUT })).jsonValue()) - 1;
const queueDialog = (page, answer) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([a]))).then((r) => r.json()), answer);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('[role="status"].alert')].map((t) => t.textContent.trim()));
async function fromMenu(page, index, action) {
  await page.click(`[data-index="${index}"]`, { button: 'right' });
  await page.hover('[data-context-menu] [data-menu-id="move-copy"]');
  await page.click(`[data-context-menu] [data-menu-id="${action}"]`);
}

test('moves with a conflict, a copy out of the library, and a read-only target that keeps every file', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-transfers-'));
  const album = join(dir, 'Album');
  const sub = join(album, 'sub');
  const outside = join(dir, 'Outside');
  const locked = join(dir, 'Locked');
  for (const d of [album, sub, outside, locked]) mkdirSync(d, { recursive: true });
  jpegs(album, ['a.jpg', 'b.jpg', 'c.jpg']);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['a.jpg', 'b.jpg', 'c.jpg']);
      const rowsIn = (folder) => sql(db, `SELECT f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${folder}' ORDER BY f.name`).split('\n').filter(Boolean);

      // a and b into sub: b's name is taken there (by a file the library does not list), Keep
      // both gives the moved one a free name.
      jpegs(sub, ['b.jpg']);
      await page.click(`[data-index="${await indexOf(page, 'a.jpg')}"]`);
      await page.click(`[data-index="${await indexOf(page, 'b.jpg')}"]`, { modifiers: ['Control'] });
      await queueDialog(page, sub);
      await fromMenu(page, await indexOf(page, 'a.jpg'), 'move-to-folder');
      await page.waitForSelector('[data-testid="conflict-message"]', { timeout: TIMEOUT });
      await keepScreenshot(page, 'file-actions-conflict');
      await page.click('[data-testid="conflict-keep-both"]');
      await until(() => onDisk(sub).length === 3 && !onDisk(album).includes('a.jpg'), 'the moves on disk');
      assertEqual(onDisk(sub), ['a.jpg', 'b(1).jpg', 'b.jpg'], 'the moved files and the kept one');
      assertEqual(onDisk(album), ['c.jpg'], 'what stayed');
      await until(() => JSON.stringify(rowsIn(sub)) === JSON.stringify(['a.jpg', 'b(1).jpg']), 'the rows follow');
      await page.keyboard.press('Escape');

      // c copied out of the library: the copy lands, the file stays listed.
      await queueDialog(page, outside);
      await page.click(`[data-index="${await indexOf(page, 'c.jpg')}"]`);
      await fromMenu(page, await indexOf(page, 'c.jpg'), 'copy-to-folder');
      await until(() => onDisk(outside).includes('c.jpg'), 'the copy outside');
      assertEqual(onDisk(album), ['c.jpg'], 'the source stays');

      // c moved to a folder that cannot be written: asked first, then refused with its cause. Root
      // writes through a folder's mode, so there the folder is one that is gone by the time of
      // the move.
      const target = process.getuid?.() === 0 ? join(locked, 'gone') : locked;
      chmodSync(locked, 0o555);
      await queueDialog(page, target);
      await fromMenu(page, await indexOf(page, 'c.jpg'), 'move-to-folder');
      await page.waitForSelector('[data-testid="msgbox-ok"]', { timeout: TIMEOUT });
      await page.click('[data-testid="msgbox-ok"]');
      await page.waitForFunction(() => [...document.querySelectorAll('[role="status"].alert')].some((t) => /Failed to move/.test(t.textContent)), null, { timeout: TIMEOUT });
      const shown = (await toasts(page)).find((t) => /Failed to move/.test(t));
      await keepScreenshot(page, 'file-actions-failure');
      assert(/: \S/.test(shown), `the cause follows the error: ${shown}`);
      assertEqual(onDisk(album), ['c.jpg'], 'c stayed where it was');
      assertEqual(onDisk(locked), [], 'nothing in the locked folder');
      assertEqual(rowsIn(album), ['c.jpg'], 'its row too');
    });
  } finally {
    try { chmodSync(locked, 0o755); } catch { /* gone */ }
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
