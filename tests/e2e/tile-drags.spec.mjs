// Tiles dragged with the mouse on the real back end: one photo dropped on a folder of the album
// list moves there, two selected ones dropped with Ctrl held are copied, and a photo dragged to
// the window's edge becomes a system drag (the test host's stand-in drag source) of its path;
// while a drag runs the dragged tiles are dimmed. Disk and library file are checked after each.
// A drag over the collapsed collections tray opens it, and the release on its entry makes a
// collection of the dragged photos.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assertEqual, sql, pinia } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

const tileOf = async (page, name) => (await page.waitForFunction((n) =>
  [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes(n))?.getAttribute('data-index'), name, { timeout: TIMEOUT })).jsonValue();
const centre = async (page, selector) => {
  const b = await (await page.waitForSelector(selector, { timeout: TIMEOUT })).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};
/** Presses on the tile, moves in small steps to the point and, unless told otherwise, releases there. */
async function dragTile(page, index, to, { release = true, during } = {}) {
  const from = await centre(page, `[data-testid="tile"][data-index="${index}"]`);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 3, from.y, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps: 12 });
  if (during) await during();
  if (release) await page.mouse.up();
}
const drag = (page, action = '') => page.evaluate((a) => fetch('/__vyx/ctl/drag' + (a ? `?action=${a}` : '')).then((r) => r.json()), action);

test('a tile dropped on a folder moves there, Ctrl copies the selection, and the edge starts a system drag', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-drags-'));
  const album = join(dir, 'Album');
  const sub = join(album, 'sub');
  mkdirSync(sub, { recursive: true });
  jpegs(album, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']);
      const rowsIn = (folder) => sql(db, `SELECT f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${folder}' ORDER BY f.name`).split('\n').filter(Boolean);
      const subRow = `[data-testid="folder-row"][data-folder-path="${sub}"]`;
      // The album's tree: the album chosen in the list, Right goes into its folders.
      await page.click('[data-testid="rail-1"]');
      await page.click('[data-testid^="album-row-"]');
      await page.focus('[data-testid="album-list"]');
      await page.keyboard.press('ArrowRight');
      const rootRow = `[data-testid="folder-row"][data-path="${album}"]`;
      await page.waitForSelector(rootRow, { timeout: TIMEOUT });
      if (!(await page.$(subRow))) await page.click(`${rootRow} [data-testid="folder-arrow"]`);
      await page.waitForSelector(subRow, { timeout: TIMEOUT });
      // Back to the album's own files.
      await page.click('[data-testid^="album-row-"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 4, null, { timeout: TIMEOUT });

      // a onto sub: the tile is dimmed and the ghost says Move while it is held over the row.
      let seen = {};
      await dragTile(page, await tileOf(page, 'a.jpg'), await centre(page, subRow), {
        during: async () => {
          seen = await page.evaluate(() => ({
            dimmed: [...document.querySelectorAll('[data-dragged="true"]')].map((t) => t.textContent.trim()),
            label: document.querySelector('[data-testid="drag-ghost-label"]')?.textContent,
          }));
          await keepScreenshot(page, 'tile-drag-over-folder');
        },
      });
      assertEqual(seen.label, 'Move', 'the ghost over the folder');
      assertEqual(seen.dimmed.length, 1, 'the dragged tile is dimmed');
      await until(() => onDisk(sub).includes('a.jpg'), 'a moved on disk');
      assertEqual(onDisk(album), ['b.jpg', 'c.jpg', 'd.jpg'], 'what stayed');
      await until(() => JSON.stringify(rowsIn(sub)) === '["a.jpg"]', 'its row follows');

      // b and c selected, dropped on sub with Ctrl held: copies, the originals stay.
      await page.click(`[data-index="${await tileOf(page, 'b.jpg')}"]`);
      await page.click(`[data-index="${await tileOf(page, 'c.jpg')}"]`, { modifiers: ['Control'] });
      await page.keyboard.down('Control');
      await dragTile(page, await tileOf(page, 'c.jpg'), await centre(page, subRow), {
        during: async () => (seen = await page.evaluate(() => ({
          label: document.querySelector('[data-testid="drag-ghost-label"]')?.textContent,
          count: document.querySelector('[data-testid="drag-ghost-count"]')?.textContent,
        }))),
      });
      await page.keyboard.up('Control');
      assertEqual(seen, { label: 'Copy', count: '2' }, 'the ghost of two with Ctrl');
      await until(() => onDisk(sub).length === 3, 'the copies on disk');
      assertEqual(onDisk(sub), ['a.jpg', 'b.jpg', 'c.jpg'], 'copied beside the moved one');
      assertEqual(onDisk(album), ['b.jpg', 'c.jpg', 'd.jpg'], 'the originals stay');
      await until(() => rowsIn(sub).length === 3, 'the copies are in the library');
      await page.keyboard.press('Escape');

      // d to the window's bottom edge: the system drag starts with d's path and ends by a drop.
      const d = await tileOf(page, 'd.jpg');
      const size = page.viewportSize();
      await dragTile(page, d, { x: size.width / 2, y: size.height - 4 }, { release: false });
      let state = {};
      await until(async () => ((state = await drag(page)), state.waiting), 'the system drag');
      assertEqual(state.dragged, [[join(album, 'd.jpg')]], 'the path handed to the system');
      assertEqual(await page.evaluate(() => document.querySelector('[data-testid="drag-ghost"]')), null, 'the ghost is gone once the window is left');
      assertEqual((await drag(page, 'drop')).finished, true, 'the drop ends it');
      await page.mouse.up();
      assertEqual(onDisk(album), ['b.jpg', 'c.jpg', 'd.jpg'], 'a drag out changes nothing');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the collapsed tray opens under a dragged selection and its entry makes a collection of it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-drags-'));
  const album = join(dir, 'Album');
  mkdirSync(album, { recursive: true });
  jpegs(album, ['e.jpg', 'f.jpg', 'g.jpg']);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, album, ['e.jpg', 'f.jpg', 'g.jpg']);
      await pinia(page, 'configStore', 'store.leftPanel.show = true; store.main.sidebarIndex = 1; store.collectionTray.expanded = false');
      await page.waitForFunction(() => !document.querySelector('[data-testid="collection-tray-body"]'), null, { timeout: TIMEOUT });
      await page.click(`[data-index="${await tileOf(page, 'e.jpg')}"]`);
      await page.click(`[data-index="${await tileOf(page, 'g.jpg')}"]`, { modifiers: ['Control'] });
      let label = null;
      await dragTile(page, await tileOf(page, 'g.jpg'), await centre(page, '[data-testid="collection-tray-toggle"]'), {
        release: false,
        during: async () => {
          await page.waitForSelector('[data-testid="collection-empty"]', { timeout: TIMEOUT });
          const entry = await centre(page, '[data-testid="collection-empty"]');
          await page.mouse.move(entry.x, entry.y, { steps: 6 });
          label = await page.evaluate(() => document.querySelector('[data-testid="drag-ghost-label"]')?.textContent);
          await keepScreenshot(page, 'tile-drag-over-collection');
        },
      });
      await page.mouse.up();
      assertEqual(label, 'Add', 'the ghost over the entry');
      const rows = () => sql(db, "SELECT c.name || ':' || (SELECT group_concat(f.name) FROM (SELECT f.name FROM acollections_files cf JOIN afiles f ON f.id = cf.file_id WHERE cf.collection_id = c.id ORDER BY f.name) f) FROM acollections c").trim();
      await until(() => rows() === 'Collection 1:e.jpg,g.jpg', 'a collection of the two');
      await page.waitForFunction(() => document.querySelector('[data-testid="collection-count"]')?.textContent.trim() === '2', null, { timeout: TIMEOUT });
      assertEqual(onDisk(album), ['e.jpg', 'f.jpg', 'g.jpg'], 'nothing moved');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
