// Files that travel in pairs, on the real back end with RAW+JPEG pairs grouped: a DNG with its
// JPEG and XMP sidecar moved into a folder and back (both files and the sidecar go, the rows
// follow, the grid keeps one tile), and a Live Photo (a JPEG and a MOV sharing a content
// identifier) deleted to the home's trash with its video, its delete dialog counting 2.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, keepScreenshot, assertEqual, pinia, sql } from './harness.mjs';
import { TIMEOUT, openAlbum, until } from './fileActionsKit.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const makeDng = join(process.env.VYX_BUILD_DIR || join(here, '../../build'), 'tests/e2e/vyx_e2e_make_dng');
const ls = (d) => (existsSync(d) ? readdirSync(d).filter((n) => !n.startsWith('.')).sort() : []);
const trashDir = () => join(process.env.XDG_DATA_HOME || join(process.env.HOME, '.local/share'), 'Trash/files');
const queueDialog = (page, answer) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([a]))).then((r) => r.json()), answer);
const tileOf = async (page, name) => (await page.waitForFunction((n) =>
  [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.textContent.includes(n))?.getAttribute('data-index'), name, { timeout: TIMEOUT })).jsonValue();
async function moveTo(page, name, folder) {
  await queueDialog(page, folder);
  const i = await tileOf(page, name);
  await page.click(`[data-testid="tile"][data-index="${i}"]`);
  await page.click(`[data-testid="tile"][data-index="${i}"]`, { button: 'right' });
  await page.hover('[data-context-menu] [data-menu-id="move-copy"]');
  await page.click('[data-context-menu] [data-menu-id="move-to-folder"]');
}

test('a RAW+JPEG pair moves with its sidecar and back; a Live Photo goes to the trash with its video', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-pairs-'));
  const album = join(dir, 'Album');
  const away = join(album, 'away');
  mkdirSync(away, { recursive: true });
  const cid = '6A1C2B3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D';
  execFileSync('convert', ['-size', '320x240', 'plasma:fractal', '-seed', '3', join(album, 'IMG_1.JPG')]);
  execFileSync('exiftool', ['-q', '-overwrite_original', `-Comment=ContentIdentifier ${cid}`, join(album, 'IMG_1.JPG')]);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-c:v', 'mpeg4', '-movflags', 'use_metadata_tags',
    '-metadata', `com.apple.quicktime.content.identifier=${cid}`, join(album, 'IMG_1.MOV')]);
  execFileSync('convert', ['-size', '320x240', 'gradient:green-yellow', join(album, 'IMG_2.JPG')]);
  execFileSync(makeDng, [join(album, 'IMG_2.DNG')]);
  writeFileSync(join(album, 'IMG_2.DNG.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n');
  execFileSync('convert', ['-size', '320x240', 'gradient:blue-red', join(album, 'OTHER.JPG')]);
  const pair = ['IMG_2.DNG', 'IMG_2.DNG.xmp', 'IMG_2.JPG'];
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.waitForSelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]', { timeout: TIMEOUT });
      await pinia(page, 'configStore', 'store.setGroupRawJpegPairs(true)');
      const db = await openAlbum(page, album, ['IMG_1', 'IMG_2', 'OTHER']);
      const rowsIn = (folder) => sql(db, `SELECT f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id WHERE d.path = '${folder}' ORDER BY f.name`).split('\n').filter(Boolean);
      const pairRows = rowsIn(album).filter((n) => n.startsWith('IMG_2'));

      // The pair into "away": both files and the sidecar move, and so do its rows.
      await moveTo(page, 'IMG_2', away);
      await until(() => JSON.stringify(ls(away)) === JSON.stringify(pair), 'the pair and its sidecar in away');
      assertEqual(ls(album).filter((n) => n.startsWith('IMG_2')), [], 'nothing of it left behind');
      await until(() => JSON.stringify(rowsIn(away)) === JSON.stringify(pairRows), 'its rows in away');
      // The album lists its folders' files too: one tile for the pair, now from away.
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].filter((x) => x.textContent.includes('IMG_2')).length === 1, null, { timeout: TIMEOUT });
      await page.keyboard.press('Escape');

      // And back.
      await moveTo(page, 'IMG_2', album);
      await until(() => pair.every((n) => existsSync(join(album, n))) && ls(away).length === 0, 'the pair back');
      await until(() => JSON.stringify(rowsIn(album).filter((n) => n.startsWith('IMG_2'))) === JSON.stringify(pairRows), 'its rows back');
      await page.keyboard.press('Escape');

      // The Live Photo to the trash: the dialog counts its video too.
      const i = await tileOf(page, 'IMG_1');
      await page.click(`[data-testid="tile"][data-index="${i}"]`);
      await page.keyboard.press('Delete');
      await page.waitForSelector('[data-testid="delete-summary"]', { timeout: TIMEOUT });
      const summary = await page.textContent('[data-testid="delete-summary"]');
      await keepScreenshot(page, 'file-pairs-live-delete');
      assertEqual(/\b2\b/.test(summary), true, `the dialog counts two files: ${summary}`);
      await page.click('[data-testid="delete-confirm"]');
      await until(() => !existsSync(join(album, 'IMG_1.JPG')) && !existsSync(join(album, 'IMG_1.MOV')), 'both files leave');
      assertEqual(ls(trashDir()).filter((n) => n.startsWith('IMG_1')), ['IMG_1.JPG', 'IMG_1.MOV'], 'both in the trash');
      await until(() => rowsIn(album).every((n) => !n.startsWith('IMG_1')), 'their rows go');
      assertEqual(ls(album), ['IMG_2.DNG', 'IMG_2.DNG.xmp', 'IMG_2.JPG', 'OTHER.JPG', 'away'], 'the rest stays');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
