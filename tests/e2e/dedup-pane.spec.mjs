// The duplicates pane on the real back end: the album of make_dedup_album.sh (40 photos, 12 of
// them `cp` copies) indexed, the toolbar's duplicates button scans it and lists the 12 sets; a
// copy rewritten in place (its size and time put back) after the confirmation opened makes the
// plan refused with nothing deleted; the next delete-all moves the other 11 copies to the
// temporary home's trash, each with its .trashinfo, while every kept photo and the rewritten
// copy stay on disk unchanged.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, assert, assertEqual, addAndScanAlbum, keepScreenshot } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));
const sha = (p) => createHash('sha256').update(readFileSync(p)).digest('hex');

async function indexAlbum(page, dir) {
  await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
  await addAndScanAlbum(page, dir, 'Dupes');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length === 40, null, { timeout: TIMEOUT });
}

test('the pane scans the view, refuses a plan whose copy changed, and trashes the copies it showed', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-dedup-pane-'));
  execFileSync('bash', [join(here, '../fixtures/make_dedup_album.sh'), dir], { stdio: 'ignore' });
  // The copies are the later files: the keep rule "modified earliest" keeps the originals.
  const later = new Date(Date.now() + 60000);
  for (const n of readdirSync(join(dir, 'copies'))) utimesSync(join(dir, 'copies', n), later, later);
  const trash = join(process.env.XDG_DATA_HOME, 'Trash');
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await indexAlbum(page, dir);
      const originals = Object.fromEntries(readdirSync(dir).filter((n) => n.endsWith('.jpg')).map((n) => [n, sha(join(dir, n))]));

      await page.click('[data-testid="dedup-button"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedup-set"]').length === 12, null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'dedup-pane');
      // Every set shows its keep first.
      assertEqual(await page.$$eval('[data-testid="dedup-item"]', (rows) => rows[0].dataset.keep), 'true', 'the keep first');

      // The confirmation opens; meanwhile a copy is rewritten with its size and time put back.
      await page.click('[data-testid="dedup-delete-all"]');
      await page.waitForSelector('[data-testid="dedup-confirm"]', { timeout: TIMEOUT });
      const edited = join(dir, 'copies/photo-3.jpg');
      const st = statSync(edited);
      const bytes = readFileSync(edited);
      bytes[bytes.length - 3] ^= 0xff;
      writeFileSync(edited, bytes);
      utimesSync(edited, st.atime, st.mtime);
      await page.click('[data-testid="dedup-confirm-ok"]');
      await page.waitForFunction(() => document.body.innerText.includes('dedup_plan_changed'), null, { timeout: TIMEOUT });
      assert(readdirSync(join(dir, 'copies')).length === 12, 'nothing deleted after the refusal');

      // Again: the rewritten copy is no copy any more and stays; the others go to the trash.
      await page.click('[data-testid="dedup-delete-all"]');
      await page.waitForSelector('[data-testid="dedup-confirm"]', { timeout: TIMEOUT });
      await page.click('[data-testid="dedup-confirm-ok"]');
      await page.waitForFunction(() => !document.querySelector('[data-testid="dedup-confirm"]'), null, { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedup-set"]').length <= 1, null, { timeout: TIMEOUT });
      assertEqual(readdirSync(join(dir, 'copies')), ['photo-3.jpg'], 'copies left');
      const infos = readdirSync(join(trash, 'info')).filter((n) => n.endsWith('.trashinfo'));
      assertEqual(infos.length, 11, 'trash entries');
      for (const info of infos) {
        const path = /^Path=(.*)$/m.exec(readFileSync(join(trash, 'info', info), 'utf8'))[1];
        assert(decodeURIComponent(path).startsWith(join(dir, 'copies')), `a copy went: ${path}`);
        assert(existsSync(join(trash, 'files', info.replace(/\.trashinfo$/, ''))), `its file is in the trash: ${info}`);
      }
      for (const [n, h] of Object.entries(originals)) assertEqual(sha(join(dir, n)), h, `kept ${n}`);
      const groups = await page.evaluate(() => window.__VYX_IPC__.invoke('dedup_list_groups', { page: 1, pageSize: 0, sortBy: 'count_desc', filter: 'all', groupRawPairs: false }));
      assert(groups.length <= 1, `groups left: ${groups.length}`);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
