// The duplicate scan on the real back end: an album of 40 photos, 12 of them `cp` copies, with
// two Live Photo pairs, is indexed; a scan started by `dedup_start_scan` is followed through its
// "dedup-scan-progress" events to "finished" with one group per copied photo.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, assertEqual } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));

// The album of tests/fixtures/make_dedup_album.sh: 40 photos, 12 of them copies, two Live Photos.
function makeAlbum(dir) {
  execFileSync('bash', [join(here, '../fixtures/make_dedup_album.sh'), dir], { stdio: 'ignore' });
}

test('a duplicate scan follows its progress events to "finished" with one group per copy', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-dedup-'));
  makeAlbum(dir);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      const album = await page.evaluate((folderPath) => window.__VYX_IPC__.invoke('add_album', {
        folderPath, name: 'Dupes', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
      }), dir);
      await page.evaluate((id) => {
        const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
        Object.assign(library.album, { id, selected: true, folderPath: '', folderId: null });
        library.index.albumQueue.push(id);
        library.index.status = 1;
        return window.__VYX_IPC__.emit('albums-refreshed', { albums: [] });
      }, album.id);
      // Indexed: 40 photos (the videos are their stills' companions).
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length === 40, null,
        { timeout: TIMEOUT });
      const events = await page.evaluate(() => new Promise((resolve, reject) => {
        const seen = [];
        const stop = window.__VYX_IPC__.listen('dedup-scan-progress', (e) => {
          seen.push(e.payload);
          if (!e.payload.isScanning) { stop(); resolve(seen); }
        });
        window.__VYX_IPC__.invoke('dedup_start_scan', { groupRawPairs: false }).catch(reject);
      }));
      const last = events[events.length - 1];
      assertEqual(last.state, 'finished', 'final state');
      assertEqual(last.groups, 12, 'groups');
      assertEqual(last.skipped, 0, 'skipped');
      const status = await page.evaluate(() => window.__VYX_IPC__.invoke('dedup_get_scan_status'));
      assertEqual(status, last, 'status after the scan');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
