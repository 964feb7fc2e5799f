// The category views and the search on the real back end: an album of eight pictures with
// cameras, lenses, GPS places and keywords (tests/fixtures/make_catalog_album.sh) is scanned;
// the places, cameras, tags, people and search views list what the library holds, each choice
// lists exactly the files the library file says, and the tag editor's changes reach the library.
// A second test host started on a copy of the home reads the search history back.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual, refusedRequests, pinia, ipc, sql, addAndScanAlbum, libraryStateAfterRestart, until, listed } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 90000;

const lines = (text) => (text ? text.split('\n') : []);
async function dragTo(page, from, to) {
  const a = await page.locator(from).boundingBox();
  const b = await page.locator(to).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 8, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 6 });
  await page.mouse.up();
}

test('places, cameras, tags, people and search on a scanned album', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-catalog-'));
  const photos = join(root, 'Catalog');
  execFileSync(join(here, '../fixtures/make_catalog_album.sh'), [photos], { stdio: 'inherit' });
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });

      // The album, with its keywords read into tags, scanned through the queue.
      await ipc(page, 'set_xmp_import_settings', { importXmpSidecars: true });
      await addAndScanAlbum(page, photos, 'Catalog');
      await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
      await listed(page, 8);
      const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
      const db = info.dbFilePath ?? info.db_file_path;
      assert(db && existsSync(db), `library file: ${db}`);

      // Places: the regions the library holds; Lazio › Rome lists exactly its files.
      await page.click('[data-testid="rail-7"]');
      await page.waitForSelector('[data-testid="location-region"]', { timeout: TIMEOUT });
      const regions = lines(sql(db, "SELECT DISTINCT geo_admin1 FROM afiles WHERE geo_admin1 IS NOT NULL ORDER BY geo_admin1"));
      assert(regions.length >= 3, `regions in the library: ${regions}`);
      const shownRegions = await page.$$eval('[data-testid="location-region"] span.truncate', (s) => s.map((e) => e.childNodes[0].textContent.trim()));
      assertEqual([...shownRegions].sort(), [...regions].sort(), 'regions shown');
      const [rome] = lines(sql(db, "SELECT geo_admin1 || '|' || geo_cc FROM afiles WHERE name = 'rome_beach_01.jpg'"));
      const [romeAdmin1, romeCc] = rome.split('|');
      const romePlace = sql(db, "SELECT geo_name FROM afiles WHERE name = 'rome_beach_01.jpg'");
      const region = `[data-testid="location-region-${romeCc}-${romeAdmin1}"]`;
      await page.click(`${region} [data-testid="location-region"]`);
      await page.click(`${region} [data-testid="location-place"]:has-text("${romePlace}")`);
      const romeFiles = lines(sql(db, `SELECT name FROM afiles WHERE geo_admin1 = '${romeAdmin1}' AND geo_name = '${romePlace}' ORDER BY name`));
      assertEqual((await listed(page, romeFiles.length)).sort(), romeFiles, `files of ${romeAdmin1} › ${romePlace}`);
      await page.fill('[data-testid="location-filter"]', 'ital');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="location-region"]').length === 1, null, { timeout: TIMEOUT });
      assert((await page.textContent('[data-testid="location-region"]')).includes(romeAdmin1), '"ital" keeps the Italian region');
      await keepScreenshot(page, 'categories-places');

      // Cameras: a model lists its files; the breadcrumb's first part goes back to the make.
      await page.click('[data-testid="rail-8"]');
      await page.waitForSelector('[data-testid="camera-make"]', { timeout: TIMEOUT });
      const makes = lines(sql(db, "SELECT DISTINCT e_make FROM afiles WHERE e_make IS NOT NULL AND e_make != '' ORDER BY e_make"));
      // Makes are listed as one spelling, whatever case each camera wrote.
      const upper = (list) => list.map((m) => m.toUpperCase()).sort();
      assertEqual(upper(await page.$$eval('[data-testid="camera-make"] span.truncate', (s) => s.map((e) => e.textContent.trim()))), upper(makes), 'makes shown');
      await page.click('[data-testid="camera-make"]:has-text("Canon")');
      await page.click('[data-testid="camera-model"]:has-text("Canon EOS R5")');
      const r5 = lines(sql(db, "SELECT name FROM afiles WHERE e_model = 'Canon EOS R5' ORDER BY name"));
      assertEqual((await listed(page, r5.length)).sort(), r5, 'files of the EOS R5');
      await page.click('[data-testid="content-title"] button >> nth=0');
      const canon = lines(sql(db, "SELECT name FROM afiles WHERE e_make = 'Canon' ORDER BY name"));
      assertEqual((await listed(page, canon.length)).sort(), canon, 'files of the make');
      assertEqual(await pinia(page, 'libraryStore', 'return store.camera.model'), null, 'the model is cleared');
      await page.click('[data-testid="camera-tab-lenses"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="camera-make"]').length === 2, null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'categories-cameras');

      // Tags: the imported tree; a new tag under Travel, renamed, dragged onto Family, a refused
      // drag onto its own child, and a delete after confirmation.
      await page.click('[data-testid="rail-4"]');
      await page.waitForSelector('[data-testid="tag-panel"] [data-testid="tag-name"]', { timeout: TIMEOUT });
      const tagId = (name) => Number(sql(db, `SELECT id FROM atags WHERE name = '${name}'`));
      const [travel, italy, romeTag, family] = ['Travel', 'Italy', 'Rome', 'Family'].map(tagId);
      assert(travel && italy && romeTag && family, 'the keywords became tags');
      assertEqual(sql(db, `SELECT parent_id FROM atags WHERE id = ${romeTag}`), String(italy), 'Rome under Italy');
      const rowNames = () => page.$$eval('[data-testid="tag-name"]', (s) => s.map((e) => e.textContent.trim()));
      assertEqual(await rowNames(), ['Family', 'Travel', 'Italy', 'Rome'], 'the tree');
      await page.click(`[data-testid="tag-row-${romeTag}"]`);
      const tagged = lines(sql(db, `SELECT f.name FROM afiles f JOIN afile_tags l ON l.file_id = f.id WHERE l.tag_id = ${romeTag} ORDER BY f.name`));
      assertEqual((await listed(page, tagged.length)).sort(), tagged, 'files of the tag Rome');

      await page.click(`[data-testid="tag-row-${travel}"]`, { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="tag-new-child"]');
      await page.waitForSelector('[data-testid="tag-edit"]', { timeout: TIMEOUT });
      assertEqual(await page.inputValue('[data-testid="tag-edit"]'), 'New tag', 'proposed name');
      await page.fill('[data-testid="tag-edit"]', 'Beaches');
      await page.keyboard.press('Enter');
      await until(() => sql(db, "SELECT parent_id FROM atags WHERE name = 'Beaches'") === String(travel), 'the new tag under Travel');
      const beaches = tagId('Beaches');
      await page.waitForSelector(`[data-testid="tag-row-${beaches}"]`, { timeout: TIMEOUT });
      assertEqual(await pinia(page, 'libraryStore', 'return store.tag.id'), beaches, 'the new tag is selected');
      await page.waitForFunction(() => document.querySelector('[data-testid="content-title"]')?.textContent.includes('Beaches'), null, { timeout: TIMEOUT });

      await page.click(`[data-testid="tag-row-${beaches}"]`, { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="tag-rename"]');
      await page.fill('[data-testid="tag-edit"]', 'Seaside');
      await page.keyboard.press('Enter');
      await until(() => sql(db, `SELECT name FROM atags WHERE id = ${beaches}`) === 'Seaside', 'the rename');
      await page.waitForFunction(() => document.querySelector('[data-testid="content-title"]')?.textContent.includes('Seaside'), null, { timeout: TIMEOUT });

      await dragTo(page, `[data-testid="tag-row-${beaches}"] [data-testid="tag-name"]`, `[data-testid="tag-row-${family}"] [data-testid="tag-name"]`);
      await until(() => sql(db, `SELECT parent_id FROM atags WHERE id = ${beaches}`) === String(family), 'the drag onto Family');
      await until(async () => JSON.stringify(await rowNames()) === JSON.stringify(['Family', 'Seaside', 'Travel', 'Italy', 'Rome']), 'the tree after the move');
      await dragTo(page, `[data-testid="tag-row-${travel}"] [data-testid="tag-name"]`, `[data-testid="tag-row-${italy}"] [data-testid="tag-name"]`);
      await page.waitForFunction(() => document.body.textContent.includes('A tag cannot be moved into itself or its subtags'), null, { timeout: TIMEOUT })
        .catch(async (e) => { await keepScreenshot(page, 'categories-tags-refused'); throw e; });
      assertEqual(sql(db, `SELECT IFNULL(parent_id, 'none') FROM atags WHERE id = ${travel}`), 'none', 'Travel stays at the top');
      await keepScreenshot(page, 'categories-tags');

      await page.click(`[data-testid="tag-row-${beaches}"]`, { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="tag-delete"]');
      await page.waitForSelector('[role="dialog"]', { timeout: TIMEOUT });
      assert((await page.textContent('[role="dialog"]')).includes('This tag and its subtags will be deleted'), 'the confirmation');
      await page.click('[role="dialog"] button.btn-error');
      await until(() => sql(db, `SELECT COUNT(*) FROM atags WHERE id = ${beaches}`) === '0', 'the delete');
      await page.waitForSelector(`[data-testid="tag-row-${beaches}"]`, { state: 'detached', timeout: TIMEOUT });

      // Search: Ctrl+/ opens the view with the box focused; "beach" lists the name matches under
      // their heading, and its entry counts them; a text no name holds shows the failed state
      // (the image search is not ready here), and nothing is toasted.
      await page.waitForFunction(() => document.querySelector('[data-testid="toasts-corner"]')?.textContent.trim() === '', null, { timeout: TIMEOUT });
      await page.click('[data-testid="content"]');
      await page.keyboard.press('Control+Slash');
      await page.waitForSelector('[data-testid="search-input"]', { timeout: TIMEOUT });
      assert(await page.evaluate(() => document.activeElement?.dataset.testid === 'search-input'), 'the box has the focus');
      await page.keyboard.type('beach');
      await page.keyboard.press('Enter');
      const beachFiles = lines(sql(db, "SELECT name FROM afiles WHERE name LIKE '%beach%' ORDER BY name"));
      assertEqual(await listed(page, beachFiles.length), beachFiles, 'name matches in name order');
      assertEqual(await page.$$eval('[data-testid="group-header"] span', (s) => s.map((e) => e.textContent.trim())), ['Name matches', String(beachFiles.length)], 'the heading');
      await page.waitForFunction((n) => document.querySelector('[data-testid="search-entry-0"] [data-testid="search-entry-count"]')?.textContent.trim() === String(n),
        beachFiles.length, { timeout: TIMEOUT });
      assertEqual(await page.textContent('[data-testid="toasts-corner"]').then((s) => s.trim()), '', 'nothing toasted');
      await keepScreenshot(page, 'categories-search');
      await page.fill('[data-testid="search-input"]', 'zzqx');
      await page.keyboard.press('Enter');
      // Neither the names nor the image search (over the stand-in models) find it: the empty state.
      await page.waitForFunction(() => document.querySelector('[data-testid="content"]')?.textContent.includes('No files'), null, { timeout: TIMEOUT })
        .catch(async () => { throw new Error(`empty state: ${await page.textContent('[data-testid="content"]')}`); });
      // The first search chosen again: its text is the search.
      await page.click('[data-testid="search-entry-1"]');
      await listed(page, beachFiles.length);
      const saved = await pinia(page, 'libraryStore', 'return JSON.stringify(store.search)');

      // People: on with faces, its empty state, and the face job's refusal told to the user.
      await page.evaluate(() => {
        const config = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore');
        config.settings.face.enabled = true;
      });
      await page.click('[data-testid="rail-6"]');
      await page.waitForSelector('[data-testid="person-empty"]', { timeout: TIMEOUT });
      await page.click('[data-testid="person-index-faces"]');
      await page.waitForFunction(() => document.querySelector('[data-testid="toasts-corner"]')?.textContent.trim().length > 0, null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'categories-people');

      // The state written: a store put back to its defaults saves too.
      await page.waitForTimeout(1200);
      const accepted = await page.evaluate(async () => {
        const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
        const id = library._libraryId;
        const state = JSON.parse(JSON.stringify(library.$state));
        library.$reset();
        const plain = (st) => Object.fromEntries(Object.entries(JSON.parse(JSON.stringify(st))).filter(([k]) => !k.startsWith('_') && k !== 'activePane'));
        const ok = await window.__VYX_IPC__.invoke('save_library_state', { id, state: plain(library.$state) });
        library.$patch(state);
        // The state chosen before goes back in whole.
        await window.__VYX_IPC__.invoke('save_library_state', { id, state: plain(library.$state) });
        return ok;
      });
      assert(accepted !== false, `a default search state is accepted: ${JSON.stringify(accepted)}`);
      // A host started afresh on a copy of the home reads the chosen state.
      assertEqual(JSON.parse(saved).searchHistoryIndex, 1, 'chosen entry');
      const state = await libraryStateAfterRestart(context, join(root, 'home-copy'));
      assertEqual(state.search.searchHistory.map((e) => (typeof e === 'string' ? e : e.text)), ['zzqx', 'beach'], 'history after a restart');
      assertEqual(state.search.searchHistoryIndex, 1, 'chosen entry after a restart');
      assertEqual(state.search.searchText, 'beach', 'search text after a restart');
    });
    assertEqual(refusedRequests(), [], 'requests outside the test host');
    assertEqual(pageErrors, [], 'page errors');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

// ---- mock mode: long lists ---------------------------------------------------------------------
async function openMock(context, setup) {
  const page = await openMockApp(context, { albums: [{ id: 1, name: 'Photos', path: '/photos' }], ...setup });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
  return page;
}

test('mock mode: 5,000 persons come a page of 100 at a time as the list scrolls to its end', async () => {
  await withBrowser(async (context) => {
    const page = await openMock(context, { files: 50, persons: 5000 });
    await pinia(page, 'configStore', 'store.settings.face.enabled = true');
    await page.click('[data-testid="rail-6"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid^="person-row-"]').length === 100, null, { timeout: TIMEOUT });
    assert((await page.textContent('[data-testid="person-title"]')).includes('5,000'), 'the header shows the total');
    for (const n of [200, 300, 400]) {
      await page.$eval('[data-testid="person-list"]', (el) => (el.scrollTop = el.scrollHeight));
      await page.waitForFunction((k) => document.querySelectorAll('[data-testid^="person-row-"]').length === k, n, { timeout: TIMEOUT });
    }
    const offsets = await page.evaluate(() => window.__VYX_MOCK__.callsOf('get_persons_page').map((a) => a.request.offset));
    assertEqual([...new Set(offsets)], [0, 100, 200, 300], 'pages asked');
    await keepScreenshot(page, 'categories-people-mock');
  });
});

test('mock mode: a name matching 100,000 files asks for the ids once and records only per visible page', async () => {
  await withBrowser(async (context) => {
    const page = await openMock(context, { files: 100000 });
    await page.click('[data-testid="rail-3"]');
    await page.fill('[data-testid="search-input"]', 'IMG');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 100000 &&
      document.querySelectorAll('[data-testid="tile"]').length > 10, null, { timeout: TIMEOUT });
    const asked = () => page.evaluate(() => ({
      ids: window.__VYX_MOCK__.callsOf('get_query_file_ids').filter((a) => a.params.searchFileName === 'IMG').length,
      pages: window.__VYX_MOCK__.callsOf('get_query_files').filter((a) => a.params.searchFileName === 'IMG').length,
      records: window.__VYX_MOCK__.callsOf('get_files_by_ids').reduce((n, a) => n + a.fileIds.length, 0),
      last: Math.max(0, ...window.__VYX_MOCK__.callsOf('get_files_by_ids').flatMap((a) => a.fileIds)),
    }));
    const first = await asked();
    assertEqual([first.ids, first.pages], [1, 0], 'the ids once, no page of all records');
    assert(first.records > 0 && first.records <= 1000, `records read for the first page: ${first.records}`);
    await page.click('[data-testid="tile"] >> nth=0');
    await page.keyboard.press('End');
    await page.waitForFunction(() => window.__VYX_MOCK__.callsOf('get_files_by_ids').some((a) => a.fileIds.includes(100000)), null, { timeout: TIMEOUT });
    const after = await asked();
    assertEqual(after.ids, 1, 'still one id query');
    assert(after.records <= 3000, `records read after going to the end: ${after.records}`);
    await keepScreenshot(page, 'categories-search-mock');
  });
});

await run();
