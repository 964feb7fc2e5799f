// Similar photos on the real back end with the image-search stand-in of VYX_MODELS_DIR: the
// 40 photos of make_burst_album.sh (10 bursts of 4) indexed with their embeddings, a scan of
// their ids followed through "similar-scan-progress" on the page's IPC bridge to "finished"
// gives 10 sets of 4, and `dedup_delete` with the set moves one member to the temporary home's
// trash. Then the pane's similar tab analyses the view and lists the same sets. A second host whose
// models folder is empty: the photos get no embeddings, and the tab's Analyse says which model
// file failed to load from which folder instead of "no photos to analyse".
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, assert, assertEqual, addAndScanAlbum, ipc, keepScreenshot, startHost, onHostPage } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));

test('ten bursts of four make ten similar sets, and a member goes to the trash by its set', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-similar-'));
  execFileSync('bash', [join(here, '../fixtures/make_burst_album.sh'), dir], { stdio: 'ignore' });
  const trash = join(process.env.XDG_DATA_HOME, 'Trash');
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await page.evaluate(() => {
        window.__searchReady = 0;
        window.__VYX_IPC__.listen('index_finished', (e) => (window.__searchReady = (e.payload || e).search_ready));
      });
      await addAndScanAlbum(page, dir, 'Bursts');
      await page.waitForFunction(() => window.__searchReady === 40, null, { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length === 40, null, { timeout: TIMEOUT });

      const albums = await ipc(page, 'get_all_albums', { refreshAccessibility: false });
      const folders = await ipc(page, 'get_all_album_folders', {});
      assert(albums.length === 1 && folders.length > 0, 'one album');
      const ids = (await ipc(page, 'get_files_by_ids', { fileIds: [...Array(60).keys()].map((i) => i + 1) })).map((f) => f.id);
      assertEqual(ids.length, 40, 'the indexed photos');
      assertEqual(await ipc(page, 'similar_get_eligible_count', { fileIds: ids, groupRawPairs: false }), 40, 'eligible photos');

      // The scan, followed through its events until it ends.
      await page.evaluate(() => {
        window.__similarEvents = [];
        window.__VYX_IPC__.listen('similar-scan-progress', (e) => window.__similarEvents.push(e.payload || e));
      });
      await ipc(page, 'similar_start_scan', { scopeKey: 'bursts', sourceVersion: 1, similarityThreshold: 0.93, fileIds: ids, groupRawPairs: false });
      await page.waitForFunction(() => window.__similarEvents.some((s) => !s.isScanning), null, { timeout: TIMEOUT });
      const events = await page.evaluate(() => window.__similarEvents);
      const last = events[events.length - 1];
      assertEqual([last.state, last.scopeKey, last.total, last.groups], ['finished', 'bursts', 40, 10], 'the last event');
      assertEqual(events[0].phase, 'preparing', 'the first event');
      assert(events.some((s) => s.phase === 'finding_matches' && s.current === 0), 'matching reported');

      const page1 = await ipc(page, 'similar_list_groups', { scopeKey: 'bursts', limit: 100, offset: 0 });
      assertEqual([page1.total, page1.items.map((g) => g.file_count)], [10, Array(10).fill(4)], 'ten sets of four');
      // Each set is one burst.
      for (const g of page1.items) {
        const members = (await ipc(page, 'similar_get_group', { groupId: g.id, scopeKey: 'bursts', groupRawPairs: false })).items;
        const bursts = new Set(members.map((m) => m.file.name.slice(0, 8)));
        assertEqual(bursts.size, 1, `set ${g.id} holds one burst`);
      }

      // One member of the first set, by a confirmed plan, into the trash.
      const set = page1.items[0];
      const members = (await ipc(page, 'similar_get_group', { groupId: set.id, scopeKey: 'bursts', groupRawPairs: false })).items;
      const victim = members.find((m) => m.can_delete);
      assert(victim && members[0].is_keep === 1 && !members[0].can_delete, 'the kept member first, another deletable');
      const request = { fileIds: [victim.file_id], similarGroupId: set.id, deleteAll: false, permanently: false, groupRawPairs: false };
      const preview = await ipc(page, 'dedup_delete', { request: { ...request, preview: true } });
      assertEqual(preview.preview.itemCount, 1, 'the plan');
      const done = await ipc(page, 'dedup_delete', { request: { ...request, planToken: preview.preview.token } });
      assertEqual(done.deletedFileIds, [victim.file_id], 'deleted');
      assert(!existsSync(join(dir, victim.file.name)), 'gone from the album');
      assert(existsSync(join(trash, 'files', victim.file.name)), 'in the trash');
      const after = await ipc(page, 'similar_get_group', { groupId: set.id, scopeKey: 'bursts', groupRawPairs: false });
      assertEqual(after.items.length, 3, 'the set without it');

      // The pane: the toolbar's button, the similar tab, analyse.
      await page.click('[data-testid="dedup-button"]');
      await page.click('[data-testid="dedup-tab-similar"]');
      await page.waitForSelector('[data-testid="similar-analyze"]:not([disabled])', { timeout: TIMEOUT });
      await page.click('[data-testid="similar-analyze"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="similar-set"]').length === 10, null, { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="similar-item"]').length >= 3, null, { timeout: TIMEOUT });
      assertEqual(await page.$$eval('[data-testid="similar-item"]', (rows) => rows[0].dataset.keep), 'true', 'the kept photo first');
      // Each row's location is its folder under the album: here the album's root.
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="similar-item-location"]')].every((e) => e.textContent.trim() === 'Bursts'),
        null, { timeout: TIMEOUT });
      // Compare takes the kept photo and the ticked ones.
      assert(await page.$eval('[data-testid="similar-compare"]', (b) => !b.disabled), 'compare offered for the ticked set');
      await keepScreenshot(page, 'similar-tab');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('without the image model the similar tab names the file it could not load', async () => {
  const home = mkdtempSync(join(tmpdir(), 'vyx-e2e-similar-nomodel-'));
  const models = join(home, 'models');
  const dir = join(home, 'Bursts');
  mkdirSync(models, { recursive: true });
  execFileSync('bash', [join(here, '../fixtures/make_burst_album.sh'), dir], { stdio: 'ignore' });
  const host = await startHost(home, { VYX_MODELS_DIR: models });
  const refused = [];
  try {
    await withBrowser((context) => onHostPage(context.browser(), host, refused, async (page) => {
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await addAndScanAlbum(page, dir, 'Bursts');
      await page.waitForFunction(() => window.__scanFinished === true, null, { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 40, null, { timeout: TIMEOUT });
      await page.click('[data-testid="dedup-button"]');
      await page.click('[data-testid="dedup-tab-similar"]');
      await page.waitForSelector('[data-testid="similar-analyze"]:not([disabled])', { timeout: TIMEOUT });
      await page.click('[data-testid="similar-analyze"]');
      const text = await page.waitForSelector('[data-testid="similar-error-text"]', { timeout: TIMEOUT }).then((e) => e.textContent());
      assert(text.includes(join(models, 'vision_model.onnx')), `the failure names the model file in the models folder: ${text}`);
      await keepScreenshot(page, 'similar-tab-no-model');
    }));
    assertEqual(refused, [], 'requests that left the host');
  } finally {
    host.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

await run();
