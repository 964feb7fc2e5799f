// Files brought in and handed out on the real back end: a file URL and a 20 MiB file object
// without a path dropped on the album view are imported byte for byte into the folder shown
// (sha256 checked), "Reveal" asks the test host's shell to show the file, and "Open in external
// app" starts the kind's application (a script that writes down its arguments) with the paths.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, assert, assertEqual, pinia } from './harness.mjs';
import { TIMEOUT, jpegs, onDisk, openAlbum, until } from './fileActionsKit.mjs';

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const BIG = 20 * 1024 * 1024;

/** Dispatches a drop on the content view as a file manager's would arrive. */
const dropOnContent = (page, what) => page.evaluate(async ({ uriList, file }) => {
  const dt = new DataTransfer();
  if (uriList) dt.setData('text/uri-list', uriList);
  if (file) {
    const head = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
    dt.items.add(new File([head, new Uint8Array(file.padding)], file.name, { type: 'image/jpeg' }));
  }
  const target = document.querySelector('[data-testid="content"]');
  for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
}, what);

test('a dropped file URL and a dropped 20 MiB object are imported byte for byte; reveal and open with reach the system', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-drops-'));
  const album = join(dir, 'Album');
  const outside = join(dir, 'Outside');
  for (const d of [album, outside]) mkdirSync(d, { recursive: true });
  jpegs(album, ['a.jpg']);
  jpegs(outside, ['u.jpg', 'head.jpg']);
  const record = join(dir, 'opened.txt');
  const app = join(dir, 'viewer.sh');
  writeFileSync(app, `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\n`);
  chmodSync(app, 0o755);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await openAlbum(page, album, ['a.jpg']);

      // A file URL of this machine.
      await dropOnContent(page, { uriList: `file://${join(outside, 'u.jpg')}\r\n` });
      await until(() => onDisk(album).includes('u.jpg'), 'the dropped URL imported');
      assertEqual(sha(readFileSync(join(album, 'u.jpg'))), sha(readFileSync(join(outside, 'u.jpg'))), 'the same bytes');

      // A file object of 20 MiB: a JPEG with padding after its end, sent as Base64.
      const head = readFileSync(join(outside, 'head.jpg'));
      await dropOnContent(page, { file: { name: 'big.jpg', base64: head.toString('base64'), padding: BIG } });
      await until(() => onDisk(album).includes('big.jpg'), 'the dropped object imported', 90000);
      const expected = sha(Buffer.concat([head, Buffer.alloc(BIG)]));
      await until(() => sha(readFileSync(join(album, 'big.jpg'))) === expected, 'the object byte for byte');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 3, null, { timeout: TIMEOUT });

      // Reveal of a.jpg: the shell is asked to show that file.
      const aIndex = await page.evaluate(() => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes('a.jpg')).dataset.index);
      await page.click(`[data-testid="tile"][data-index="${aIndex}"]`, { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="reveal"]');
      let log = [];
      await until(async () => ((log = await page.evaluate(() => fetch('/__vyx/ctl/shell-log').then((r) => r.json()))), log.length > 0), 'the reveal');
      assertEqual(log.at(-1).target.endsWith(join(album, 'a.jpg')) || log.at(-1).target === album, true, `the file shown: ${JSON.stringify(log)}`);

      // Open with: the image application of the settings gets the file's path.
      await pinia(page, 'configStore', `store.setExternalAppGroup('image', { defaultId: 'image:${app}', apps: [{ id: 'image:${app}', name: 'Viewer', path: '${app}' }] })`);
      await page.click(`[data-testid="tile"][data-index="${aIndex}"]`);
      await page.keyboard.press('Control+Shift+E');
      await until(() => existsSync(record), 'the application started');
      assertEqual(readFileSync(record, 'utf8').trim().split('\n'), [join(album, 'a.jpg')], 'with the file');
      assert(onDisk(album).length === 3, 'nothing else changed');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
