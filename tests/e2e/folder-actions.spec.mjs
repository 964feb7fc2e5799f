// The folder menu on the real back end: a folder deleted to the home's trash, one copied out of
// the library and then moved into a sibling folder, and files chosen in "Import files…" copied
// into a folder; each is checked on disk and in the library file.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, sql } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

const queueDialog = (page, answer) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([a]))).then((r) => r.json()), answer);
const row = (path) => `[data-testid="folder-row"][data-path="${path}"]`;
async function fromMenu(page, path, id, parent) {
  await page.click(row(path), { button: 'right' });
  if (parent) await page.hover(`[data-context-menu] [data-menu-id="${parent}"]`);
  await page.click(`[data-context-menu] [data-menu-id="${id}"]`);
}

test('a folder deleted to the trash, copied out, moved into its sibling, and files imported into one', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-folders-'));
  const album = join(dir, 'Album');
  const [gone, trip, keep] = ['gone', 'trip', 'keep'].map((n) => join(album, n));
  const outside = join(dir, 'Outside');
  const incoming = join(dir, 'Incoming');
  for (const d of [gone, trip, keep, outside, incoming]) mkdirSync(d, { recursive: true });
  jpegs(gone, ['g1.jpg', 'g2.jpg']);
  jpegs(trip, ['t1.jpg']);
  jpegs(keep, ['k1.jpg']);
  jpegs(incoming, ['n1.jpg', 'n2.jpg']);
  const trash = join(process.env.XDG_DATA_HOME ?? join(process.env.HOME, '.local/share'), 'Trash/files');
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['g1.jpg', 'g2.jpg', 't1.jpg', 'k1.jpg']);
      const rowsUnder = (folder) => sql(db, `SELECT d.path || '/' || f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${folder}' OR d.path LIKE '${folder}/%' ORDER BY 1`).split('\n').filter(Boolean);
      await page.click('[data-testid="rail-1"]');
      await page.click('[data-testid^="album-row-"]');
      await page.focus('[data-testid="album-list"]');
      await page.keyboard.press('ArrowRight');
      await page.waitForSelector(row(album), { timeout: TIMEOUT });
      if (!(await page.$(row(gone)))) await page.click(`${row(album)} [data-testid="folder-arrow"]`);
      await page.waitForSelector(row(gone), { timeout: TIMEOUT });

      // The album root's menu offers neither move nor delete.
      await page.click(row(album), { button: 'right' });
      // The menu draws at the page's next update: read its entries once they are there.
      await page.waitForSelector('[data-context-menu] [data-menu-id="import"]', { timeout: TIMEOUT });
      const rootEntries = await page.$$eval('[data-context-menu] [data-menu-id]', (e) => Object.fromEntries(e.map((x) => [x.dataset.menuId, x.getAttribute('aria-disabled') === 'true'])));
      assertEqual([rootEntries['move-copy'], rootEntries.delete, rootEntries.import], [true, true, false], 'the root folder menu');
      await page.keyboard.press('Escape');

      // "gone" to the trash: asked with its path, then in the home's trash, its rows gone.
      await fromMenu(page, gone, 'delete');
      await page.waitForSelector('[data-testid="msgbox-ok"]', { timeout: TIMEOUT });
      await keepScreenshot(page, 'folder-delete');
      await page.click('[data-testid="msgbox-ok"]');
      await until(() => !existsSync(gone), 'the folder leaves');
      await until(() => existsSync(trash) && readdirSync(trash).some((n) => n.startsWith('gone')), 'the folder in the trash');
      await until(() => rowsUnder(gone).length === 0, 'its rows go');
      await page.waitForSelector(row(gone), { state: 'detached', timeout: TIMEOUT });

      // "trip" copied out of the library: the copy lands, the folder stays.
      await queueDialog(page, outside);
      await fromMenu(page, trip, 'copy-to-folder', 'move-copy');
      await until(() => existsSync(join(outside, 'trip', 't1.jpg')), 'the copy outside');
      assertEqual(onDisk(trip), ['t1.jpg'], 'the source stays');

      // "trip" moved into "keep": on disk and in the library under its new path.
      await queueDialog(page, keep);
      await fromMenu(page, trip, 'move-to-folder', 'move-copy');
      await until(() => existsSync(join(keep, 'trip', 't1.jpg')) && !existsSync(trip), 'the move on disk');
      await until(() => JSON.stringify(rowsUnder(keep)) === JSON.stringify([`${keep}/k1.jpg`, `${keep}/trip/t1.jpg`]), 'the rows follow');

      // Two files imported into "keep" through "Import files…".
      await queueDialog(page, [join(incoming, 'n1.jpg'), join(incoming, 'n2.jpg')]);
      await fromMenu(page, keep, 'import');
      await until(() => onDisk(keep).length === 3, 'the imported files on disk');
      assertEqual(onDisk(keep), ['k1.jpg', 'n1.jpg', 'n2.jpg'], 'the folder holds them');
      await until(() => rowsUnder(keep).length === 4, 'and the library');
      assertEqual(onDisk(incoming), ['n1.jpg', 'n2.jpg'], 'the originals stay');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('"Import folder…" of an album copies a folder tree in, keeping its structure', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  const album = join(dir, 'Album');
  const card = join(dir, 'Card');
  mkdirSync(album, { recursive: true });
  mkdirSync(join(card, 'DCIM'), { recursive: true });
  jpegs(album, ['a.jpg']);
  jpegs(join(card, 'DCIM'), ['c1.jpg', 'c2.jpg']);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['a.jpg']);
      await page.click('[data-testid="rail-1"]');
      // This album's row (the suite's host keeps the albums of the cases before).
      const albums = await page.evaluate(() => window.__VYX_IPC__.invoke('get_all_albums', { refreshAccessibility: false }));
      await page.click(`[data-testid="album-row-${albums.find((a) => a.path === album).id}"]`, { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="import-folder"]');
      await page.waitForSelector('[data-testid="import-organize"]', { timeout: TIMEOUT });
      await queueDialog(page, card);
      await page.click('[data-testid="import-organize-choose"]');
      await page.waitForFunction(() => /^2 files/.test(document.querySelector('[data-testid="import-organize-count"]')?.textContent.trim() ?? ''), null, { timeout: TIMEOUT });
      await page.selectOption('[data-testid="import-organize-layout"]', 'structure');
      await page.click('[data-testid="import-organize-start"]');
      await page.waitForFunction(() => document.querySelector('[data-testid="import-organize-status"]')?.textContent.includes('Import complete'), null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'import-organize');
      const copied = readdirSync(album, { recursive: true }).filter((n) => /c\d\.jpg$/.test(n)).sort();
      assertEqual(copied.length, 2, 'both copied into the album');
      assert(copied.every((n) => n.endsWith(join('DCIM', n.split('/').pop()))), `the tree kept: ${copied}`);
      assertEqual(onDisk(join(card, 'DCIM')), ['c1.jpg', 'c2.jpg'], 'the source untouched');
      await until(() => sql(db, `SELECT COUNT(*) FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${album}' OR d.path LIKE '${album}/%'`) === '3', 'the copies are in the library');
      await page.click('[data-testid="import-organize-close"]');
      await page.waitForSelector('[data-testid="import-organize"]', { state: 'detached', timeout: TIMEOUT });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
