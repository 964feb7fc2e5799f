// Twenty pictures taken in the same second keep one order, the id's, in every way the list is read
// (pages, all ids, a day group, the grid on screen), before a second scan and after it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, assertEqual } from './harness.mjs';

const TIMEOUT = 60000;
const ipc = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__VYX_IPC__.invoke(c, a), [cmd, args]);
const query = (extra = {}) => ({
  searchFileName: '', searchFileType: 0, sortType: 0, sortOrder: 1, randomSeed: 7, searchAllSubfolders: '', searchFolder: '',
  startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '', lensMake: '', lensModel: '',
  locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1, tagId: 0, personId: 0, groupBy: 0, ...extra,
});

async function scan(page, albumId) {
  await page.evaluate(() => { window.__scanned = new Promise((r) => window.__VYX_IPC__.listen('index_finished', () => r())); });
  await ipc(page, 'index_album', { albumId, thumbnailSize: 256, rawDisplayOptions: {}, skipFilePath: null, groupRawJpegPairs: false });
  await page.evaluate((t) => Promise.race([window.__scanned, new Promise((_, no) => setTimeout(() => no(new Error('no index_finished')), t))]), TIMEOUT);
}

/** The list as each reader gives it, for one direction of the taken-date sort. */
async function orders(page, sortOrder) {
  const p = query({ sortOrder });
  const paged = [];
  for (let offset = 0; offset < 20; offset += 7) paged.push(...(await ipc(page, 'get_query_files', { params: p, offset, limit: 7 })).map((f) => f.id));
  const all = await ipc(page, 'get_query_file_ids', { params: p });
  const day = await ipc(page, 'get_grouped_query_rows', { params: { ...p, groupBy: 2 }, offset: 0, limit: 50 });
  const grouped = day.rows.filter((r) => r.type === 'item').map((r) => r.file.id);
  const positions = [];
  for (const id of all) positions.push(await ipc(page, 'get_query_file_position', { params: p, fileId: id }));
  return { paged, all, grouped, positions };
}

test('files of one timestamp come in id order before and after a scan', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-same-time-'));
  try {
    mkdirSync(join(dir, 'burst'));
    const names = Array.from({ length: 20 }, (_, i) => `burst/s${String(i + 1).padStart(2, '0')}.jpg`);
    execFileSync('convert', ['-size', '32x24', 'xc:gray', join(dir, names[0])]);
    for (const n of names.slice(1)) execFileSync('cp', [join(dir, names[0]), join(dir, n)]);
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:03:03 12:00:00', ...names.map((n) => join(dir, n))]);
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.setViewportSize({ width: 1200, height: 800 });
      const album = await ipc(page, 'add_album', { folderPath: dir, name: 'Burst', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
      try {
        await scan(page, album.id);
        const check = async (when) => {
          for (const sortOrder of [1, 0]) {
            const o = await orders(page, sortOrder);
            const ids = [...o.all].sort((a, b) => (sortOrder === 1 ? b - a : a - b));
            assertEqual(o.all.length, 20, `${when}: files`);
            assertEqual(o.all, ids, `${when}, direction ${sortOrder}: all ids`);
            assertEqual(o.paged, ids, `${when}, direction ${sortOrder}: pages of 7`);
            assertEqual(o.grouped, ids, `${when}, direction ${sortOrder}: the day group`);
            assertEqual(o.positions, ids.map((_, i) => i), `${when}, direction ${sortOrder}: positions`);
          }
          return (await orders(page, 1)).all;
        };
        const before = await check('after the first scan');
        // Touched files are read again by the second scan; they keep their records and places.
        execFileSync('touch', names.slice(5, 10).map((n) => join(dir, n)));
        await scan(page, album.id);
        assertEqual(await check('after the second scan'), before, 'the order of the second scan');
        // The grid on screen, newest first: the tiles in the order of the ids.
        await page.evaluate((id) => {
          const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
          const config = pinia._s.get('configStore');
          config.search.sortType = 0;
          config.search.sortOrder = 1;
          config.search.groupBy = 0;
          Object.assign(pinia._s.get('libraryStore').album, { id, selected: true, folderPath: '', folderId: null });
          config.main.sidebarIndex = 1;
          // As the album list does once an album is added: the views hear of it and list again.
          return window.__VYX_IPC__.emit('albums-refreshed', { albums: [] });
        }, album.id);
        const byId = new Map((await ipc(page, 'get_files_by_ids', { fileIds: before })).map((f) => [f.id, f.name]));
        const expected = before.map((id) => byId.get(id));
        await page.waitForFunction((n) => document.querySelectorAll('[data-testid="tile"]').length >= n, 20, { timeout: TIMEOUT });
        const shown = await page.evaluate(() => [...document.querySelectorAll('[data-testid="tile"]')]
          .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
          .map((el) => el.textContent.trim()));
        // A tile shows the name, then its size.
        assertEqual(shown.slice(0, 20).map((t, i) => t.startsWith(expected[i])), expected.map(() => true), `tiles on screen: ${shown}`);
      } finally {
        await ipc(page, 'remove_album', { id: album.id });
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
