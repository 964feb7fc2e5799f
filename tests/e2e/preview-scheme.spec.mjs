// The viewer's `preview` scheme through the loopback test host: a JPEG of a scanned album is shown
// in an <img> from <origin>/preview/<library>/<file id>, cached for good and without the RAW
// headers, and a file id that does not parse is refused.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 60000;

test('a JPEG preview shows in an <img> and is cached for good', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-preview-'));
  const photo = join(dir, 'sunset.jpg');
  execFileSync('convert', ['-size', '320x200', 'gradient:orange-purple', photo]);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const ipc = (cmd, args) => page.evaluate(([c, a]) => window.__VYX_IPC__.invoke(c, a), [cmd, args]);
      // The specs after this one share the test host's library: the album leaves it again.
      let albumId = null;
      try {
        await page.evaluate(() => {
          window.__previewScan = new Promise((r) => window.__VYX_IPC__.listen('index_finished', (e) => r(e.payload)));
        });
        const album = await ipc('add_album', {
          folderPath: dir, name: 'Preview', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
        });
        albumId = album.id;
        await ipc('index_album', { albumId, thumbnailSize: 256, rawDisplayOptions: {}, groupRawJpegPairs: false });
        await page.evaluate((ms) => Promise.race([window.__previewScan,
          new Promise((_, no) => setTimeout(() => no(new Error('the scan did not finish')), ms))]), TIMEOUT);
        const ids = Array.from({ length: 500 }, (_, i) => i + 1);
        const file = (await ipc('get_files_by_ids', { fileIds: ids })).find((f) => f.file_path === photo);
        assert(file, 'the scanned file has a record');

        const shown = await page.evaluate(async (id) => {
          const img = document.createElement('img');
          document.body.appendChild(img);
          const loaded = new Promise((ok, no) => { img.onload = ok; img.onerror = () => no(new Error('image failed')); });
          img.src = `${location.origin}/preview/default/${id}`;
          await loaded;
          return [img.naturalWidth, img.naturalHeight];
        }, file.id);
        assertEqual(shown, [320, 200], 'the preview drawn at its own size');

        const answer = await page.evaluate(async (id) => {
          const r = await fetch(`${location.origin}/preview/default/${id}`);
          return [r.status, r.headers.get('content-type'), r.headers.get('cache-control'), r.headers.get('x-raw-source')];
        }, file.id);
        assertEqual(answer, [200, 'image/jpeg', 'max-age=31536000, immutable', null], 'the answer of a JPEG');

        const refused = await page.evaluate(async () => {
          const r = await fetch(`${location.origin}/preview/default/`);
          return [r.status, await r.text()];
        });
        assertEqual(refused, [400, 'invalid file_id'], 'a path ending in "/"');
      } finally {
        if (albumId !== null) await ipc('remove_album', { id: albumId }).catch((e) => console.log(`album not removed: ${e}`));
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
