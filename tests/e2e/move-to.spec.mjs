// The move dialog on the real back end: Ctrl+Shift+M on a photo opens it, the album's root keeps
// OK off, a folder chosen in its tree takes a new folder made from the title bar, and OK moves
// the photo into that new folder on disk and in the library.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assertEqual, sql } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

test('Ctrl+Shift+M moves a photo into a folder made in the move dialog', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-moveto-'));
  const album = join(dir, 'Album');
  const sub = join(album, 'sub');
  mkdirSync(sub, { recursive: true });
  jpegs(album, ['a.jpg', 'b.jpg']);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['a.jpg', 'b.jpg']);
      const i = await (await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes('a.jpg'))?.dataset.index, null, { timeout: TIMEOUT })).jsonValue();
      await page.click(`[data-testid="tile"][data-index="${i}"]`);
      await page.keyboard.press('Control+Shift+M');
      const dialog = '[data-testid="move-to-albums"]';
      await page.waitForSelector(dialog, { timeout: TIMEOUT });
      // The album chosen: its root is no destination.
      await page.click(`${dialog} [data-testid^="album-row-"]`);
      await page.waitForSelector(`${dialog} [data-testid="folder-row"][data-path="${album}"]`, { timeout: TIMEOUT }).catch(async () => {
        await page.click(`${dialog} [data-testid^="album-arrow-"]`);
        await page.waitForSelector(`${dialog} [data-testid="folder-row"][data-path="${album}"]`, { timeout: TIMEOUT });
      });
      await page.click(`${dialog} [data-testid="folder-row"][data-path="${album}"]`);
      assertEqual(await page.isDisabled('[data-testid="move-to-ok"]'), true, 'OK off on the album root');
      if (!(await page.$(`${dialog} [data-testid="folder-row"][data-path="${sub}"]`))) await page.click(`${dialog} [data-testid="folder-row"][data-path="${album}"] [data-testid="folder-arrow"]`);
      await page.click(`${dialog} [data-testid="folder-row"][data-path="${sub}"]`);
      await page.waitForFunction(() => !document.querySelector('[data-testid="move-to-ok"]').disabled, null, { timeout: TIMEOUT });
      // A new folder under sub, named in place.
      await page.click('[data-testid="move-to-new-folder"]');
      const box = await page.waitForSelector(`${dialog} [data-testid="folder-edit"]`, { timeout: TIMEOUT });
      assertEqual(await page.isDisabled('[data-testid="move-to-ok"]'), true, 'OK off while the name is typed');
      await box.fill('picked');
      await keepScreenshot(page, 'move-to-new-folder');
      await box.press('Enter');
      await until(() => existsSync(join(sub, 'picked')), 'the new folder on disk');
      await page.waitForFunction(() => !document.querySelector('[data-testid="move-to-ok"]').disabled, null, { timeout: TIMEOUT });
      await page.click('[data-testid="move-to-ok"]');
      await until(() => onDisk(join(sub, 'picked')).includes('a.jpg'), 'the photo in the new folder');
      assertEqual(onDisk(album), ['b.jpg'], 'the other stays');
      await until(() => sql(db, `SELECT COUNT(*) FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${join(sub, 'picked')}' AND f.name = 'a.jpg'`) === '1', 'its row follows');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
