// The image editor on the real back end: Ctrl+E on a JPEG opens the editor window (caught as the
// page the main window opens), a 1:1 crop turned right and brightened is saved as a new file of
// the crop's size, brighter than the same crop of the source, with its EXIF carried; the main
// window lists and focuses it. An overwrite happens only after its confirmation (which opens on
// Cancel) and changes the file and its tile; a DNG offers no overwrite and saves a JPEG. A name
// the page was told is free but is taken is refused by the back end and left byte for byte, the
// next name written instead; a failed save shows the failure and leaves the source; a file that
// went away closes the window. In mock mode over 100,000 files, a new file is focused at its
// place in the query.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual, addAndScanAlbum, listed } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const makeDng = join(process.env.VYX_BUILD_DIR || join(here, '../../build'), 'tests/e2e/vyx_e2e_make_dng');
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 90000;

const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
const identify = (path) => execFileSync('identify', ['-format', '%m %w %h', path], { encoding: 'utf8' }).trim();
const mean = (args) => Number(execFileSync('convert', [...args, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }).trim());
const exif = (path) => JSON.parse(execFileSync('exiftool', ['-j', '-Make', '-DateTimeOriginal', path], { encoding: 'utf8' }))[0];

// The page's commands go through a route of their WebSocket, so that the test can answer one of
// them itself or change its arguments on the way to the back end.
const rules = [];
async function routeIpc(context) {
  await context.routeWebSocket(/\/__vyx\//, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      let m = null;
      try { m = JSON.parse(text); } catch { /* not a command */ }
      const rule = m && m.cmd ? rules.find((r) => r.cmd === m.cmd && r.when(m.args)) : null;
      if (!rule) return server.send(text);
      if (rule.once) rules.splice(rules.indexOf(rule), 1);
      if ('answer' in rule) return ws.send(JSON.stringify({ kind: 'reply', id: m.id, ok: true, value: rule.answer }));
      server.send(JSON.stringify({ ...m, args: rule.args(m.args) }));
    });
    server.onMessage((text) => ws.send(text));
  });
}

async function focusTile(page, name) {
  const tile = page.locator('[data-testid="tile"]', { hasText: name }).first();
  // A list reloaded after the last save (its new file focused) may land after the click: click again.
  for (let i = 0; ; i++) {
    await tile.click();
    const active = await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid="tile"][data-active="true"]')].some((t) => t.textContent.includes(n)),
      name, { timeout: 5000 }).then(() => true, () => false);
    if (active) return;
    if (i === 4) throw new Error(`${name} is not focused`);
  }
}
/** Ctrl+E on the named tile: the editor window's page once its picture has loaded. */
async function openEditor(context, page, name) {
  try {
    await focusTile(page, name);
  } catch (e) {
    await keepScreenshot(page, 'editor-main-unfocused');
    throw e;
  }
  // Ctrl+E once more when no window came: the album's reachability may still be unknown at first.
  let editor = null;
  for (let i = 0; i < 3 && !editor; i++) {
    const opened = context.waitForEvent('page', { timeout: 10000 }).catch(() => null);
    await page.keyboard.press('Control+e');
    editor = await opened;
  }
  assert(editor, `no editor window for ${name}`);
  await editor.setViewportSize({ width: 1100, height: 700 });
  await editor.waitForSelector('[data-testid="editor-canvas"][data-loaded="true"]', { timeout: TIMEOUT });
  return editor;
}
async function setSlider(editor, key, value) {
  await editor.locator(`[data-testid="editor-slider-${key}"] input[type="range"]`).evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}
const toastShown = (page, text) => page.waitForFunction((t) => document.body.textContent.includes(t), text, { timeout: TIMEOUT });
const closed = (editor) => (editor.isClosed() ? Promise.resolve() : editor.waitForEvent('close', { timeout: TIMEOUT }));

test('the image editor saves crops, turns and adjustments as new files or, when confirmed, over the original', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-editor-'));
  const album = join(root, 'Edits');
  execFileSync('mkdir', ['-p', album]);
  execFileSync('convert', ['-size', '3000x2000', 'plasma:fractal', '-seed', '7', '-blur', '0x2', join(album, 'IMG_7.jpg')]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Vyx Camera', '-DateTimeOriginal=2024:05:06 07:08:09', join(album, 'IMG_7.jpg')]);
  execFileSync('convert', ['-size', '600x400', 'gradient:navy-orange', join(album, 'OVER.jpg')]);
  execFileSync('convert', ['-size', '400x300', 'gradient:green-white', join(album, 'GONE.jpg')]);
  execFileSync(makeDng, [join(album, 'RAW_1.dng')]);
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      await routeIpc(context);
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      if (process.env.VYX_E2E_DEBUG) page.on('console', (m) => console.log('main:', m.text()));
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await addAndScanAlbum(page, album, 'Edits');
      await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
      await listed(page, 4);

      // A 1:1 crop, turned right and brightened, saved as a new file.
      let editor = await openEditor(context, page, 'IMG_7.jpg');
      editor.on('pageerror', (e) => pageErrors.push(String(e)));
      assertEqual(await editor.title(), 'Edit - IMG_7.jpg', 'title');
      await editor.click('[data-testid="editor-tab-edit"]');
      await editor.click('[data-shape="1"]');
      await editor.click('[data-testid="crop-start"]');
      await editor.waitForSelector('[data-testid="crop-box"]', { timeout: TIMEOUT });
      // Straightening shows its grid and size; the screenshot keeps it, then the angle goes back to 0.
      await editor.focus('[data-testid="angle-slider"]');
      for (let i = 0; i < 8; i++) await editor.keyboard.press('ArrowRight');
      assertEqual((await editor.textContent('[data-testid="angle-value"]')).trim(), '8°', 'angle after eight steps');
      await editor.mouse.move(550, 350);
      await editor.mouse.down();
      await editor.mouse.move(560, 355, { steps: 3 });
      await keepScreenshot(editor, 'editor-crop-straightened');
      await editor.mouse.up();
      await editor.keyboard.press('0');
      await editor.keyboard.press('Enter');
      await editor.waitForSelector('[data-testid="crop-box"]', { state: 'detached', timeout: TIMEOUT });
      await editor.click('[data-testid="rotate-right"]');
      await editor.click('[data-testid="editor-tab-adjust"]');
      await editor.waitForSelector('[data-testid="histogram"][data-ready="true"]', { timeout: TIMEOUT });
      await setSlider(editor, 'brightness', 20);
      await editor.waitForFunction(() => document.querySelector('[data-preset="custom"]')?.dataset.selected === 'true', null, { timeout: TIMEOUT });
      await keepScreenshot(editor, 'editor-adjust-histogram');
      await editor.click('[data-testid="editor-compare-toggle"]');
      await editor.waitForSelector('[data-testid="editor-compare"]', { timeout: TIMEOUT });
      await keepScreenshot(editor, 'editor-compare');
      await editor.keyboard.press('Escape');
      await editor.waitForSelector('[data-testid="editor-compare"]', { state: 'detached', timeout: TIMEOUT });
      await editor.click('[data-testid="save-as-new"]');
      await editor.click('[data-testid="editor-save"]');
      await closed(editor);
      const first = join(album, 'IMG_7_1.jpg');
      assert(existsSync(first), 'IMG_7_1.jpg written');
      assertEqual(identify(first), 'JPEG 2000 2000', 'the crop\'s size');
      const sourceCrop = mean([join(album, 'IMG_7.jpg'), '-gravity', 'center', '-crop', '2000x2000+0+0', '+repage', '-rotate', '90']);
      assert(mean([first]) > sourceCrop + 0.03, `brighter: ${mean([first])} against ${sourceCrop}`);
      const tags = exif(first);
      assertEqual([tags.Make, tags.DateTimeOriginal], ['Vyx Camera', '2024:05:06 07:08:09'], 'EXIF carried');
      await toastShown(page, 'Saved as a new image');
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"][data-active="true"]')].some((t) => t.textContent.includes('IMG_7_1.jpg')), null, { timeout: TIMEOUT });
      assert((await listed(page, 5)).includes('IMG_7_1.jpg'), 'listed');

      // The page is told IMG_7_2.jpg is free while it is there: the back end refuses it, and the
      // page moves on to the next name.
      execFileSync('cp', [first, join(album, 'IMG_7_2.jpg')]);
      const taken = sha(join(album, 'IMG_7_2.jpg'));
      rules.push({ cmd: 'check_file_exists', once: true, when: (a) => a.filePath.endsWith('/IMG_7_2.jpg'), answer: false });
      editor = await openEditor(context, page, 'IMG_7.jpg');
      await editor.click('[data-testid="editor-tab-edit"]');
      await editor.click('[data-testid="flip-horizontal"]');
      await editor.click('[data-testid="save-as-new"]');
      await editor.keyboard.press('Enter');
      await closed(editor);
      assertEqual(sha(join(album, 'IMG_7_2.jpg')), taken, 'the taken name is left byte for byte');
      assertEqual(identify(join(album, 'IMG_7_3.jpg')), 'JPEG 3000 2000', 'the next name written');

      // An overwrite waits for its confirmation, which opens on Cancel: Enter there cancels.
      const overBefore = sha(join(album, 'OVER.jpg'));
      const tileBefore = await page.locator('[data-testid="tile"]', { hasText: 'OVER.jpg' }).first().screenshot();
      editor = await openEditor(context, page, 'OVER.jpg');
      await editor.click('[data-testid="editor-tab-edit"]');
      await editor.click('[data-testid="rotate-left"]');
      await editor.click('[data-testid="save-overwrite"]');
      await editor.keyboard.press('Enter');
      await editor.waitForSelector('[data-testid="msgbox-ok"]', { timeout: TIMEOUT });
      assertEqual(await editor.evaluate(() => document.activeElement?.dataset.testid), 'msgbox-cancel', 'Cancel focused');
      await editor.keyboard.press('Enter');
      await editor.waitForSelector('[data-testid="msgbox-ok"]', { state: 'detached', timeout: TIMEOUT });
      assertEqual(sha(join(album, 'OVER.jpg')), overBefore, 'not written after Cancel');
      await editor.click('[data-testid="editor-save"]');
      await editor.click('[data-testid="msgbox-ok"]');
      await closed(editor);
      assertEqual(identify(join(album, 'OVER.jpg')), 'JPEG 400 600', 'overwritten, turned');
      await toastShown(page, 'Image saved');
      await page.waitForFunction(async (before) => {
        const t = [...document.querySelectorAll('[data-testid="tile"]')].find((x) => x.textContent.includes('OVER.jpg'));
        const img = t?.querySelector('img');
        return !!img && img.naturalHeight > img.naturalWidth;
      }, null, { timeout: TIMEOUT });
      const tileAfter = await page.locator('[data-testid="tile"]', { hasText: 'OVER.jpg' }).first().screenshot();
      assert(!tileBefore.equals(tileAfter), 'the tile shows the new pixels');

      // A DNG has no overwrite and saves a JPEG.
      editor = await openEditor(context, page, 'RAW_1.dng');
      assert(await editor.isDisabled('[data-testid="save-overwrite"]'), 'no overwrite for RAW');
      await editor.click('[data-testid="editor-save"]');
      await closed(editor);
      assert(identify(join(album, 'RAW_1_1.jpg')).startsWith('JPEG '), 'the DNG saved as JPEG');

      // A save that fails (its destination cannot be made) shows the failure, the source whole.
      const sourceBefore = sha(join(album, 'GONE.jpg'));
      rules.push({ cmd: 'edit_image', once: true, when: () => true, args: (a) => ({ params: { ...a.params, destFilePath: join(root, 'no-such-folder', 'x.jpg') } }) });
      editor = await openEditor(context, page, 'GONE.jpg');
      await editor.click('[data-testid="save-as-new"]');
      await editor.click('[data-testid="editor-save"]');
      await closed(editor);
      await toastShown(page, 'Could not save the image');
      assertEqual(sha(join(album, 'GONE.jpg')), sourceBefore, 'the source unchanged');
      assert(!existsSync(join(album, 'GONE_1.jpg')), 'nothing written');

      // A file that went away: the editor asked to show it closes.
      editor = await openEditor(context, page, 'GONE.jpg');
      await editor.evaluate(() => window.__VYX_IPC__.emit('update-file', { fileId: 987654321 }));
      await closed(editor);
      assertEqual(pageErrors, [], 'page errors');
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('mock mode, 100,000 files: a picture saved as new is listed and focused at its query position', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000, width: 1280, height: 800 });
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 100000, null, { timeout: TIMEOUT });
    await page.locator('[data-testid="tile"]').first().click();
    // The back end adds the saved file; its place in the query is far down the list.
    await page.evaluate(() => window.__VYX_MOCK__.setAnswer('add_file_to_db', {
      id: 61234, name: 'IMG_61234.jpg', file_path: '/photos/trips/folder-2/IMG_61234.jpg', folder_id: 102, file_type: 1,
    }));
    await page.evaluate(() => window.__VYX_MOCK__.fire('message-from-image-editor', {
      type: 'success', sourceFileId: 1, saveAsNew: true, filePath: '/photos/trips/folder-2/IMG_61234.jpg',
    }));
    await page.waitForFunction(() => document.querySelector('[data-testid="tile"][data-active="true"]')?.textContent.includes('IMG_61234.jpg'), null, { timeout: TIMEOUT });
    assertEqual(await page.evaluate(() => Number(document.querySelector('[data-testid="tile"][data-active="true"]').dataset.index)), 61233, 'its query position');
    assertEqual(await page.evaluate(() => window.__VYX_MOCK__.callsOf('add_file_to_db')), [{ folderId: 100, filePath: '/photos/trips/folder-2/IMG_61234.jpg' }], 'added into the source folder');
    await page.waitForFunction(() => document.body.textContent.includes('Saved as a new image'), null, { timeout: TIMEOUT });
  });
});

await run();
