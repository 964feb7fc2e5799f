// Smart albums on the real back end: an album of ten files (tests/fixtures/make_catalog_album.sh:
// two Canon and two Nikon cameras, two lenses, places, XMP keywords; and beside them a video, one
// file above 2.5 MB and a RAW+JPEG pair) is scanned and rated; rail button 2 lists the smart albums; an album made in
// the editor lists exactly the files the library file holds for its rules, with its count and
// cover; editing, its own sort and group, reordering, a rule on a deleted tag, the empty texts and
// deleting are tried as a user would; a second test host on a copy of the home reads the
// definitions back.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, refusedRequests, pinia, ipc, sql, addAndScanAlbum, libraryStateAfterRestart, until, listed } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const makeDng = join(process.env.VYX_BUILD_DIR || join(here, '../../build'), 'tests/e2e/vyx_e2e_make_dng');
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 90000;

const lines = (text) => (text ? text.split('\n') : []);
const smartAlbums = (page) => pinia(page, 'libraryStore', 'return JSON.parse(JSON.stringify(store.smartAlbums))');

/** The rule at `i` set to a field, an operator and (through `value`) its value. */
async function setRule(page, i, field, operator) {
  const row = `[data-testid="smart-rule-${i}"]`;
  await page.selectOption(`${row} [data-testid="rule-field"]`, field);
  await page.selectOption(`${row} [data-testid="rule-operator"]`, operator);
  return row;
}
async function pick(page, row, text) {
  await page.click(`${row} [data-testid="picker-button"]`);
  await page.fill(`${row} [data-testid="picker-filter"]`, text);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`${row} [data-testid="picker-popup"]`, { state: 'detached', timeout: TIMEOUT });
}

/**
 * Beside the eight flat JPEGs (far below 2.5 MB): big_09.jpg, 2400 × 1800 of noise at quality 98
 * (well above it), clip_10.mp4, 3 s of video when ffmpeg is there, and a RAW+JPEG pair
 * pair_11.dng + pair_11.jpg.
 */
function addSizeAndKind(dir) {
  const convert = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
  execFileSync(convert, ['-size', '2400x1800', 'xc:gray', '+noise', 'Random', '-quality', '98', join(dir, 'big_09.jpg')]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:05:09 10:00:00', join(dir, 'big_09.jpg')]);
  execFileSync(convert, ['-size', '320x240', 'gradient:green-yellow', join(dir, 'pair_11.jpg')]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:05:11 10:00:00', join(dir, 'pair_11.jpg')]);
  execFileSync(makeDng, [join(dir, 'pair_11.dng')]);
  try {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=3', '-pix_fmt', 'yuv420p', join(dir, 'clip_10.mp4')]);
  } catch {
    // Without ffmpeg the album has no video; the counts below follow what is there.
  }
}

test('smart albums: list, editor, counts, covers, own sort and group, restart', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-smart-'));
  const photos = join(root, 'Catalog');
  execFileSync(join(here, '../fixtures/make_catalog_album.sh'), [photos], { stdio: 'inherit' });
  addSizeAndKind(photos);
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await ipc(page, 'set_xmp_import_settings', { importXmpSidecars: true });
      // The RAW+JPEG pair is one entry of the lists.
      await pinia(page, 'configStore', 'store.setGroupRawJpegPairs(true)');
      await addAndScanAlbum(page, photos, 'Catalog');
      await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
      const total = existsSync(join(photos, 'clip_10.mp4')) ? 11 : 10;
      await listed(page, total);
      const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
      const db = info.dbFilePath ?? info.db_file_path;
      const idOf = (name) => Number(sql(db, `SELECT id FROM afiles WHERE name = '${name}'`));
      for (const [name, rating] of [['rome_beach_01.jpg', 5], ['rome_forum_02.jpg', 4], ['paris_03.jpg', 4], ['home_05.jpg', 3]]) {
        await ipc(page, 'set_file_rating', { fileId: idOf(name), rating });
      }

      // Rail button 2: the list, empty.
      await page.click('[data-testid="rail-2"]');
      await page.waitForSelector('[data-testid="smart-album-list"]', { timeout: TIMEOUT });
      const emptyText = await page.textContent('[data-testid="smart-album-empty"]');
      assertEqual(emptyText.trim(), 'Smart albums gather files that match your rules.', 'empty list text');

      // A new album "Rated Canon": rating at least 4 and camera Canon › Canon EOS R5.
      await page.click('[data-testid="smart-album-add"]');
      await page.waitForSelector('[data-testid="smart-edit-name"]', { timeout: TIMEOUT });
      await page.fill('[data-testid="smart-edit-name"]', 'Rated Canon');
      let row = await setRule(page, 0, 'rating', 'gte');
      await page.selectOption(`${row} [data-testid="rule-rating"]`, '4');
      await page.click('[data-testid="smart-edit-add-rule"]');
      row = await setRule(page, 1, 'camera', 'is');
      await pick(page, row, 'eos r5');
      // The make as the camera list gives it (the library query compares makes in upper case).
      const canon = (await ipc(page, 'get_camera_info', { sort: 0 })).find((m) => m.models.includes('Canon EOS R5')).make;
      assertEqual((await page.textContent(`${row} [data-testid="picker-button"]`)).trim(), `${canon} › Canon EOS R5`, 'camera picked');
      await keepScreenshot(page, 'smart-album-editor');
      await page.click('[data-testid="smart-edit-ok"]');
      await page.waitForSelector('[data-testid="smart-album-edit"]', { state: 'detached', timeout: TIMEOUT });

      const both = lines(sql(db, "SELECT name FROM afiles WHERE rating >= 4 AND UPPER(e_make) = 'CANON' AND e_model = 'Canon EOS R5' ORDER BY name"));
      assertEqual(both, ['rome_beach_01.jpg'], 'the library file for both rules');
      assertEqual((await listed(page, both.length)).sort(), both, 'files of "Rated Canon"');
      let [album] = await smartAlbums(page);
      assert(typeof album.id === 'string' && album.id.length > 0, `id as text: ${JSON.stringify(album.id)}`);
      assertEqual(album.query.rules.map((r) => [r.field, r.operator, r.value]), [['rating', 'gte', 4], ['camera', 'is', `${canon}|Canon EOS R5`]], 'stored rules');
      assert(album.query.rules.every((r) => typeof r.id === 'string'), 'rule ids as text');
      const sel = `[data-testid="smart-album-${album.id}"]`;
      await until(async () => (await page.textContent(`${sel} [data-testid="smart-album-count"]`)).trim() === '1', 'count 1');
      await page.waitForSelector(`${sel} [data-testid="smart-album-cover"]`, { timeout: TIMEOUT });
      assertEqual((await smartAlbums(page))[0].coverFileId, idOf('rome_beach_01.jpg'), 'cover file');

      // Match any widens it; its own sort by name and grouping by month.
      await page.click(`${sel} [data-testid="smart-album-menu-button"]`);
      await page.click('text=Edit smart album');
      await page.waitForSelector('[data-testid="smart-edit-name"]', { timeout: TIMEOUT });
      // The picker shows the camera's label once the cameras' list has come in.
      await until(async () => (await page.textContent('[data-testid="smart-rule-1"] [data-testid="picker-button"]')).trim() === `${canon} › Canon EOS R5`,
        'camera read back');
      await page.selectOption('[data-testid="smart-edit-match"]', 'any');
      await page.selectOption('[data-testid="smart-edit-sort"]', '3');
      await page.selectOption('[data-testid="smart-edit-order"]', '0');
      await page.selectOption('[data-testid="smart-edit-group"]', '3');
      await page.click('[data-testid="smart-edit-ok"]');
      const either = lines(sql(db, "SELECT name FROM afiles WHERE rating >= 4 OR (UPPER(e_make) = 'CANON' AND e_model = 'Canon EOS R5') ORDER BY name"));
      assertEqual((await listed(page, either.length)), either, 'match any, by name ascending');
      await until(async () => (await page.$$('[data-testid="group-header"]')).length > 0, 'month groups');
      const global = await pinia(page, 'configStore', 'return { sortType: store.search.sortType, groupBy: store.search.groupBy }');
      assertEqual(global, { sortType: 0, groupBy: 0 }, 'the global sort and group stay');
      assertEqual(await page.getAttribute('[data-testid="sort-menu"]', 'data-own-sort'), 'true', 'the sort menu marks the album\'s own sort');
      await until(async () => (await page.textContent(`${sel} [data-testid="smart-album-count"]`)).trim() === String(either.length), 'count after the edit');

      // A second album with a rule on a tag; the tag deleted, it lists nothing.
      const tags = await ipc(page, 'get_all_tags', { sort: 0 });
      const family = tags.find((x) => x.name === 'Family');
      assert(family, `tag Family among ${tags.map((x) => x.name)}`);
      await page.click('[data-testid="smart-album-add"]');
      await page.fill('[data-testid="smart-edit-name"]', 'Family');
      row = await setRule(page, 0, 'tag', 'has');
      await pick(page, row, 'family');
      await page.click('[data-testid="smart-edit-ok"]');
      const familyFiles = lines(sql(db, `SELECT a.name FROM afiles a JOIN afile_tags t ON t.file_id = a.id WHERE t.tag_id = ${family.id} ORDER BY a.name`));
      assert(familyFiles.length > 0, 'files tagged Family');
      await listed(page, familyFiles.length);
      await keepScreenshot(page, 'smart-album-list');

      // Reorder: the second album dragged above the first.
      await page.click('[data-testid="smart-album-header-menu"]');
      await page.click('text=Reorder smart albums');
      const handles = await page.$$('[data-testid="smart-drag-handle"]');
      assertEqual(handles.length, 2, 'drag handles');
      const a = await handles[1].boundingBox();
      const b = await handles[0].boundingBox();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 - 4, { steps: 3 });
      await page.mouse.move(b.x + b.width / 2, b.y + 2, { steps: 8 });
      await page.mouse.up();
      await until(async () => (await smartAlbums(page)).map((x) => x.name).join() === 'Family,Rated Canon', 'new order');
      await page.mouse.click(900, 400);
      await until(async () => (await page.$$('[data-testid="smart-drag-handle"]')).length === 0, 'reorder ends on a press outside');

      await ipc(page, 'delete_tag', { tagId: family.id });
      const familyId = (await smartAlbums(page)).find((x) => x.name === 'Family').id;
      await page.click(`[data-testid="smart-album-${album.id}"]`);
      await listed(page, either.length);
      await page.click(`[data-testid="smart-album-${familyId}"]`);
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 0, null, { timeout: TIMEOUT });
      await page.waitForSelector('[data-testid="grid-empty"]:has-text("No files")', { timeout: TIMEOUT }).catch(async () => {
        throw new Error(`empty state: ${await page.textContent('[data-testid="grid-empty"]').catch(() => 'none')}`);
      });

      // The filter: nothing matches.
      await page.fill('[data-testid="smart-album-filter"]', 'zzqx');
      assertEqual((await page.textContent('[data-testid="smart-album-none-found"]')).trim(), 'No smart albums found', 'filter without a match');
      await page.fill('[data-testid="smart-album-filter"]', '');

      // Deleting the chosen album leaves no selection.
      await page.click(`[data-testid="smart-album-${familyId}"] [data-testid="smart-album-menu-button"]`);
      await page.click('text=Delete smart album');
      await page.click('[data-testid="msgbox-ok"]');
      await until(async () => (await smartAlbums(page)).length === 1, 'album deleted');
      assertEqual(await pinia(page, 'libraryStore', 'return { ...store.smartAlbum }'), { type: 'system', id: null }, 'selection after deleting');

      // The definitions are saved with the library state and read by a host started afresh.
      await until(async () => ((await ipc(page, 'get_current_library_state')).smartAlbums ?? []).length === 1, 'state saved');
      const state = await libraryStateAfterRestart(context, join(root, 'home-copy'));
      const [kept] = state.smartAlbums;
      assertEqual([kept.id, kept.name, kept.query.match, kept.sort, kept.group], [album.id, 'Rated Canon', 'any', { type: 3, order: 0 }, { type: 3 }], 'definition after a restart');

      // The rule on RAW+JPEG pairs lists the pair once, as the library file holds it.
      await page.click('[data-testid="smart-album-add"]');
      await page.fill('[data-testid="smart-edit-name"]', 'Pairs');
      row = await setRule(page, 0, 'media_subtype', 'is');
      await page.selectOption(`${row} [data-testid="rule-select"]`, 'raw_jpeg_pair');
      await page.click('[data-testid="smart-edit-ok"]');
      await page.waitForSelector('[data-testid="smart-album-edit"]', { state: 'detached', timeout: TIMEOUT });
      const pairs = lines(sql(db, "SELECT name FROM afiles WHERE media_subtype = 'raw_jpeg_pair' ORDER BY name"));
      assertEqual(pairs, ['pair_11.dng'], 'the pair in the library file');
      assertEqual(await listed(page, 1), pairs, 'files of "Pairs"');
      const pairsId = (await smartAlbums(page)).find((x) => x.name === 'Pairs').id;
      await until(async () => (await page.textContent(`[data-testid="smart-album-${pairsId}"] [data-testid="smart-album-count"]`).catch(() => '')).trim() === '1', 'the pair counted once');
    });
    assertEqual(refusedRequests(), [], 'requests outside the test host');
    assertEqual(pageErrors, [], 'page errors');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

await run();
