// The file actions on the real back end: a rename by F2, a batch rename from the selection menu,
// a delete for good that Enter at its opening cancels, and a delete of a selection to the trash
// of the test's home; each is checked on disk and in the library file (the moves and copies are
// file-transfers.spec.mjs).
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, sql } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

const trashDir = () => join(process.env.XDG_DATA_HOME || join(process.env.HOME, '.local/share'), 'Trash/files');
const trashed = () => (existsSync(trashDir()) ? readdirSync(trashDir()).sort() : []);
const names = (db) => sql(db, 'SELECT name FROM afiles ORDER BY name').split('\n').filter(Boolean);

test('rename, batch rename and the two deletes reach the disk and the library', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-actions-'));
  const six = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg', 'f.jpg'];
  jpegs(dir, six);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, six);
      assert(db && existsSync(db), `library file ${db}`);

      // F2: the name box holds the base name; the extension stays.
      await page.click('[data-index="0"]');
      const before = onDisk(dir);
      await page.keyboard.press('F2');
      const input = await page.waitForSelector('[role="dialog"] input', { timeout: TIMEOUT });
      const base = await input.inputValue();
      assert(before.includes(`${base}.jpg`), `the box holds a listed base name: ${base}`);
      await input.fill('renamed');
      await page.keyboard.press('Enter');
      await until(() => onDisk(dir).includes('renamed.jpg') && !onDisk(dir).includes(`${base}.jpg`), 'the rename on disk');
      await until(() => names(db).includes('renamed.jpg'), 'the renamed row');

      // Shift+Del: the dialog starts on Cancel, so Enter at its opening cancels; then Delete deletes.
      await page.click('[data-index="1"]');
      await page.keyboard.press('Shift+Delete');
      await page.waitForSelector('[data-testid="delete-summary"]', { timeout: TIMEOUT });
      await keepScreenshot(page, 'file-actions-delete');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid="delete-summary"]', { state: 'detached', timeout: TIMEOUT });
      assertEqual(onDisk(dir).length, 6, 'Enter at the opening deleted nothing');
      const trashBefore = trashed();
      await page.keyboard.press('Shift+Delete');
      await page.click('[data-testid="delete-confirm"]');
      await until(() => onDisk(dir).length === 5, 'the file gone for good');
      await until(() => names(db).length === 5, 'its row gone');
      assertEqual(trashed(), trashBefore, 'nothing in the trash');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 5, null, { timeout: TIMEOUT });

      // Two selected, Del: to the trash after the dialog.
      const left = onDisk(dir);
      await page.click('[data-index="0"]');
      await page.click('[data-index="1"]', { modifiers: ['Control'] });
      await page.keyboard.press('Delete');
      await page.waitForSelector('[data-testid="delete-confirm"]', { timeout: TIMEOUT });
      await page.click('[data-testid="delete-confirm"]');
      await until(() => onDisk(dir).length === 3, 'two files to the trash');
      const gone = left.filter((n) => !onDisk(dir).includes(n));
      assertEqual(trashed().filter((n) => gone.includes(n)).sort(), gone, 'both in the trash of the home');
      await until(() => names(db).length === 3, 'their rows gone');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 3, null, { timeout: TIMEOUT });

      // Batch rename of the rest from the selection menu, on disk as the preview showed.
      await page.keyboard.press('Control+A');
      await page.waitForFunction(() => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === '3 selected', null, { timeout: TIMEOUT });
      await page.click('[data-index="0"]', { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="rename"]');
      await page.fill('[data-testid="batch-rename-name"]', 'Trip');
      await page.selectOption('[data-testid="batch-rename-digits"]', '2');
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="batch-rename-table"] td')].some((td) => td.textContent.includes('Trip_01')), null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'file-actions-batch-rename');
      await page.waitForFunction(() => !document.querySelector('[data-testid="batch-rename-ok"]').disabled, null, { timeout: TIMEOUT });
      await page.click('[data-testid="batch-rename-ok"]');
      await until(() => JSON.stringify(onDisk(dir)) === JSON.stringify(['Trip_01.jpg', 'Trip_02.jpg', 'Trip_03.jpg']), 'the batch rename on disk');
      assertEqual(names(db), ['Trip_01.jpg', 'Trip_02.jpg', 'Trip_03.jpg'], 'the rows follow');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
