// Mock mode: the album panel's scan marks, the way from the album list into a folder tree, a tree
// three levels deep walked with the keyboard, renamed in place and refreshed, and the album editor.
import { test, run, withBrowser, openMockApp, keepScreenshot, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;
const ALBUMS = [
  { id: 1, name: 'Trips', path: '/photos/trips', total: 100, indexed: 100 },
  { id: 2, name: 'Family', path: '/photos/family', total: 50, indexed: 50 },
  { id: 3, name: 'Archive', path: '/photos/archive', total: 40, indexed: 12 },
];
const FOLDERS = ['/photos/trips/2024', '/photos/trips/2024/rome', '/photos/trips/2024/rome/day1', '/photos/trips/2024/paris', '/photos/trips/2025'];

async function openAlbums(context, extra = {}) {
  const page = await openMockApp(context, {
    albums: ALBUMS, folders: FOLDERS, files: 300,
    commands: { index_album: null, get_index_recovery_info: null, cancel_indexing: null, ...extra },
  });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  await page.click('[data-testid="rail-1"]');
  await page.waitForSelector('[data-testid="album-row-3"]', { timeout: TIMEOUT });
  return page;
}
const state = (page, id) => page.getAttribute(`[data-testid="album-row-${id}"]`, 'data-scan-state');
const selectedFolder = (page) => page.evaluate(() =>
  document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore').album.folderPath);
const rows = (page) => page.$$eval('[data-testid="folder-row"]', (r) => r.map((e) => e.dataset.path));

test('albums scanning, queued and paused show their marks; progress moves the bar', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbums(context);
    await page.evaluate(() => {
      const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
      library.index.albumQueue.push(1, 2);
      library.index.status = 1;
      Object.assign(library.album, { id: 1, selected: true, folderPath: '/photos/trips' });
    });
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('index_album').length === 1, null, { timeout: TIMEOUT });
    assertEqual([await state(page, 1), await state(page, 2), await state(page, 3)], ['scanning', 'queued', 'paused'], 'scan marks');
    await page.evaluate(() => window.__VYX_MOCK__.fire('index_progress', { album_id: 1, phase: 'discovering', discovered: 30, total: 100 }));
    await page.waitForFunction(() => document.querySelector('[data-testid="scan-progress"] > div')?.style.width === '14%', null, { timeout: TIMEOUT });
    await page.waitForFunction(() => document.querySelector('[data-testid="scan-status"]')?.textContent.includes('30 of 100'), null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'albums-scan-marks');
  });
});

test('Down then Right goes from the list into the tree, which the keys walk, rename and refresh', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbums(context);
    await page.focus('[data-testid="album-list"]');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('[data-testid="album-row-1"]')?.getAttribute('aria-selected') === 'true', null, { timeout: TIMEOUT });
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="folder-row"]').length === 3, null, { timeout: TIMEOUT });
    assertEqual(await selectedFolder(page), '/photos/trips', 'root folder selected');
    // The tree takes the focus once its first folder is selected; a key pressed before goes to the list.
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'tree', null, { timeout: TIMEOUT }).catch(() => undefined);
    assertEqual(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'tree', 'the tree has the focus');
    // Down to 2024, Right opens it, Right enters paris, Down to rome, Right opens it, Right enters day1.
    // Each key waits for the one before it to take effect (an opening reads the folder's children),
    // which a loaded machine may hold back longer than any fixed pause.
    const selectedIs = (path) => () => page.waitForFunction((p) =>
      document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore').album.folderPath === p,
    path, { timeout: TIMEOUT }).catch(() => undefined);
    const opened = (path) => () => page.waitForFunction((p) =>
      document.querySelector(`[data-testid="folder-row"][data-path="${p}"]`)?.getAttribute('aria-expanded') === 'true',
    path, { timeout: TIMEOUT }).catch(() => undefined);
    for (const [k, done] of [['ArrowDown', selectedIs('/photos/trips/2024')], ['ArrowRight', opened('/photos/trips/2024')],
      ['ArrowRight', selectedIs('/photos/trips/2024/paris')], ['ArrowDown', selectedIs('/photos/trips/2024/rome')],
      ['ArrowRight', opened('/photos/trips/2024/rome')], ['ArrowRight', selectedIs('/photos/trips/2024/rome/day1')]]) {
      await page.keyboard.press(k);
      await done();
    }
    assertEqual(await selectedFolder(page), '/photos/trips/2024/rome/day1', 'three levels down');
    await page.keyboard.press('ArrowLeft');
    await selectedIs('/photos/trips/2024/rome')();
    assertEqual(await selectedFolder(page), '/photos/trips/2024/rome', 'Left goes up and closes');
    assert(!(await rows(page)).includes('/photos/trips/2024/rome/day1'), 'rome closed');
    await keepScreenshot(page, 'album-tree');

    // Rename rome in place with the pencil.
    await page.click('[data-testid="folder-rename"]');
    await page.fill('[data-testid="folder-edit"]', 'roma');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="folder-row"]')].some((r) => r.dataset.path === '/photos/trips/2024/roma'), null, { timeout: TIMEOUT });
    assertEqual(await page.evaluate(() => window.__VYX_MOCK__.callsOf('rename_folder')), [{ folderPath: '/photos/trips/2024/rome', newFolderName: 'roma' }], 'rename call');
    assertEqual(await selectedFolder(page), '/photos/trips/2024/roma', 'selection follows the rename');

    // Refresh 2024 from disk through its menu.
    await page.click('[data-testid="folder-row"][data-path="/photos/trips/2024"]', { button: 'right' });
    await page.click('[data-context-menu] [data-menu-id="refresh"]');
    await page.waitForFunction(() => document.body.textContent.includes('Folders refreshed'), null, { timeout: TIMEOUT });
    const fetches = await page.evaluate(() => window.__VYX_MOCK__.callsOf('fetch_folder').filter((a) => a.isRecursive));
    assertEqual(fetches.map((a) => a.path), ['/photos/trips/2024'], 'recursive reload after the refresh');
  });
});

test('the album editor shows both tabs with the scan preview', async () => {
  await withBrowser(async (context) => {
    const page = await openAlbums(context, { get_album: { ...ALBUMS[0], file_types: 7, small_image_filter: 0, excluded_folders: ['2025'], created_at: 1700000000, modified_at: 1700000000 } });
    await page.click('[data-testid="album-row-1"]', { button: 'right' });
    await page.click('[data-context-menu] [data-menu-id="edit"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="album-edit-to-scan"]')?.textContent.includes('64 files'), null, { timeout: TIMEOUT });
    await keepScreenshot(page, 'album-edit-general');
    await page.click('[data-testid="album-edit-tab-exclusions"]');
    await page.waitForSelector('[data-testid="album-edit-folders"] label', { timeout: TIMEOUT });
    assertEqual(await page.$$eval('[data-testid="album-edit-folders"] label', (l) => l.map((e) => e.textContent.trim())), ['2024', '2025'], 'first-level folders');
    await keepScreenshot(page, 'album-edit-exclusions');
    await page.click('[data-testid="album-edit-type-2"]');
    assertEqual((await page.textContent('[data-testid="album-edit-ok"]')).trim(), 'Save and scan', 'OK after a filter change');
  });
});

await run();
