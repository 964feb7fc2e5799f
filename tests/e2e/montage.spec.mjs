// The collage window on the real back end: opened from the selection menu as a window of its own,
// saved as JPEG and PNG beside the photos (checked pixel by pixel against the frames the page laid
// out), never over a file that exists, failing clearly into a folder it cannot write, and printed.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, ipc, addAndScanAlbum } from './harness.mjs';
import { TIMEOUT, SCAN_TIMEOUT, openAlbum, until } from './fileActionsKit.mjs';

// Seven flat photos, one hue each.
const HUES = [0, 50, 100, 160, 210, 260, 310];
const NAMES = HUES.map((_, i) => `p${i + 1}.jpg`);
function hueJpegs(dir) {
  NAMES.forEach((n, i) => execFileSync('convert', ['-size', i % 3 === 2 ? '300x400' : '400x300', `xc:hsl(${HUES[i]},100%,50%)`, '-quality', '95', join(dir, n)]));
}

function hueOf([r, g, b]) {
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  if (d < 1e-9) return NaN;
  let h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}
const hueGap = (a, b) => Math.min(Math.abs(a - b), 360 - Math.abs(a - b));

/** The file's pixels as RGB and its size. */
function pixels(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const data = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: w * h * 3 + 1024 });
  return { w, h, at: (x, y) => { const i = (Math.round(y) * w + Math.round(x)) * 3; return [data[i], data[i + 1], data[i + 2]]; } };
}
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

/** The frames the page shows, in page-width units as the layout gave them. */
const frames = (popup) => popup.evaluate(() => {
  const page = document.querySelector('[data-testid="montage-page"]');
  const W = parseFloat(page.style.width);
  return [...document.querySelectorAll('[data-montage-frame]')].map((f) => ({
    id: Number(f.dataset.fileId), x: parseFloat(f.style.left) / W, y: parseFloat(f.style.top) / W, w: parseFloat(f.style.width) / W,
    h: parseFloat(f.style.height) / W, b: parseFloat(f.style.padding) / W, rot: Number((/rotate\(([-\d.e]+)deg\)/.exec(f.style.transform) || [0, 0])[1]),
  }));
});

async function openMontage(context, page, count) {
  // A montage window that closed a moment ago may still be listed; a second one would only be focused.
  await until(async () => !(await ipc(page, 'plugin:window|get_all_windows')).includes('montage'), 'the last montage window gone');
  // Clicked and selected again while the list is still being brought up to date (a busy machine
  // can redraw it between the click and Ctrl+A, and a key that lands first selects nothing).
  const selected = (ms) => page.waitForFunction((n) => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === `${n} selected`,
    count, { timeout: ms }).then(() => true, () => false);
  for (let attempt = 0; ; attempt++) {
    await page.click('[data-index="0"]');
    await page.keyboard.press('Control+A');
    if (await selected(attempt < 3 ? 5000 : TIMEOUT)) break;
    assert(attempt < 3, `${count} selected`);
  }
  let popup = null;
  for (let attempt = 0; !popup; attempt++) {
    await page.click('[data-index="0"]', { button: 'right' });
    const popped = context.waitForEvent('page', { timeout: attempt ? TIMEOUT : 15000 }).catch((e) => { if (attempt) throw e; return null; });
    await page.click('[data-context-menu] [data-menu-id="create-montage"]');
    popup = await popped;
  }
  await popup.setViewportSize({ width: 1200, height: 800 });
  await popup.waitForSelector('[data-montage-frame]', { timeout: TIMEOUT });
  return popup;
}

async function openSave(popup) {
  await popup.click('[data-testid="montage-save"]');
  await popup.waitForFunction(() => /^montage_\d+$/.test(document.querySelector('[data-testid="montage-save-name"]')?.value ?? ''), null, { timeout: TIMEOUT });
  return popup.inputValue('[data-testid="montage-save-name"]');
}
const saveError = (popup) => popup.waitForSelector('[data-testid="montage-save-error"]', { timeout: TIMEOUT }).then((e) => e.textContent());

test('a collage saved beside the photos holds each photo where its frame is, and never replaces a file', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-montage-'));
  hueJpegs(dir);
  // Answers to the page's existence checks that the test decides (null: the back end answers).
  let existsAnswerFor = null;
  try {
    await withBrowser(async (context) => {
      await context.routeWebSocket(/\/__vyx\/ipc/, (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((m) => {
          const msg = JSON.parse(String(m));
          if (existsAnswerFor && msg.cmd === 'check_file_exists' && String(msg.args?.filePath).endsWith(existsAnswerFor)) {
            return ws.send(JSON.stringify({ kind: 'reply', id: msg.id, ok: true, value: false }));
          }
          server.send(m);
        });
        server.onMessage((m) => ws.send(m));
      });
      const page = await openApp(context, '/');
      await openAlbum(page, dir, NAMES);

      // 1. Grid on A4, saved as JPEG into the folder chosen with "Browse…".
      let popup = await openMontage(context, page, 7);
      const ids = (new URL(popup.url()).searchParams.get('fileIds') ?? '').split(',').filter(Boolean);
      assertEqual(ids.length, 7, `the route carries the 7 ids: ${popup.url()}`);
      for (const m of ['card', 'mosaic', 'masonry', 'pile', 'grid']) {
        await popup.click(`[data-testid="montage-mode-${m}"]`);
        await keepScreenshot(popup, `montage-${m}`);
      }
      const grid = await frames(popup);
      assertEqual(grid.length, 7, 'seven frames');
      assertEqual(await openSave(popup), 'montage_1', 'first free name');
      assertEqual(await popup.inputValue('[data-testid="montage-save-folder"]'), dir, 'the first photo\'s folder');
      await popup.fill('[data-testid="montage-save-folder"]', '');
      const queued = await page.evaluate((p) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([p]))).then((r) => r.json()), dir);
      assertEqual(queued, { queued: 1 }, 'folder answer queued');
      await popup.click('[data-testid="montage-save-browse"]');
      await popup.waitForFunction((d) => document.querySelector('[data-testid="montage-save-folder"]').value === d, dir, { timeout: TIMEOUT });
      await keepScreenshot(popup, 'montage-save-dialog');
      const closed = popup.waitForEvent('close', { timeout: TIMEOUT });
      await popup.click('[data-testid="montage-save-ok"]');
      await closed;
      const jpg = join(dir, 'montage_1.jpg');
      assert(existsSync(jpg), 'montage_1.jpg written');
      const px = pixels(jpg);
      assertEqual([px.w, px.h], [3508, 2480], 'A4 landscape at 300 dpi');
      const info = new Map();
      for (const f of grid) info.set(f.id, (await ipc(page, 'get_file_info', { fileId: f.id })).name);
      for (const f of grid) {
        const want = HUES[NAMES.indexOf(info.get(f.id))];
        const got = hueOf(px.at((f.x + f.w / 2) * 3508, (f.y + f.h / 2) * 3508));
        assert(hueGap(got, want) <= 10, `${info.get(f.id)}: hue ${got} at its frame's centre, wanted ${want}`);
      }
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"]')].some((t) => t.textContent.includes('montage_1.jpg')), null, { timeout: TIMEOUT });

      // 2. The pile with one frame turned by its handle, saved as PNG.
      popup = await openMontage(context, page, 8);
      await popup.click('[data-testid="montage-mode-pile"]');
      // The collage saved above is among the selection: its frame is removed, the others stay put.
      const laid = await frames(popup);
      const extra = [];
      for (const f of laid) if (!NAMES.includes((await ipc(page, 'get_file_info', { fileId: f.id })).name)) extra.push(f.id);
      assertEqual(extra.length, 1, 'one frame is not a fixture photo');
      await popup.locator(`[data-montage-frame][data-file-id="${extra[0]}"] [data-testid="montage-remove"]`).dispatchEvent('click');
      const before = await frames(popup);
      assertEqual(before, laid.filter((f) => f.id !== extra[0]), 'the pile keeps its places after a removal');
      const top = before[before.length - 1];
      const pageBox = await popup.locator('[data-testid="montage-page"]').boundingBox();
      const W = pageBox.width;
      const centre = { x: pageBox.x + (top.x + top.w / 2) * W, y: pageBox.y + (top.y + top.h / 2) * W };
      await popup.mouse.click(centre.x, centre.y);
      const knob = await popup.locator('[data-testid="pile-handle"]').boundingBox();
      const k = { x: knob.x + knob.width / 2, y: knob.y + knob.height / 2 };
      const r0 = Math.hypot(k.x - centre.x, k.y - centre.y);
      const a0 = Math.atan2(k.y - centre.y, k.x - centre.x);
      await popup.mouse.move(k.x, k.y);
      await popup.mouse.down();
      for (let s = 1; s <= 10; s++) {
        const a = a0 + (s / 10) * (35 * Math.PI / 180);
        await popup.mouse.move(centre.x + r0 * Math.cos(a), centre.y + r0 * Math.sin(a));
      }
      await popup.mouse.up();
      const turned = (await frames(popup)).find((f) => f.id === top.id);
      assert(Math.abs(turned.rot - (top.rot + 35)) < 1.5, `turned by the handle: ${top.rot} → ${turned.rot}`);
      assert(Math.abs(turned.w / top.w - 1) < 0.05, `the same size: ${top.w} → ${turned.w}`);
      await keepScreenshot(popup, 'montage-pile-turned');
      await openSave(popup);
      await popup.selectOption('[data-testid="montage-save-format"]', '1');
      // No PNG of that name yet: the proposal follows the format.
      await popup.waitForFunction(() => document.querySelector('[data-testid="montage-save-ext"]').textContent === '.png' &&
        document.querySelector('[data-testid="montage-save-name"]').value === 'montage_1', null, { timeout: TIMEOUT });
      const closed2 = popup.waitForEvent('close', { timeout: TIMEOUT });
      await popup.click('[data-testid="montage-save-ok"]');
      await closed2;
      const png = pixels(join(dir, 'montage_1.png'));
      const want = HUES[NAMES.indexOf((await ipc(page, 'get_file_info', { fileId: top.id })).name)];
      const c = { x: (turned.x + turned.w / 2) * 3508, y: (turned.y + turned.h / 2) * 3508 };
      assert(hueGap(hueOf(png.at(c.x, c.y)), want) <= 10, `the turned frame's centre has its photo's hue ${want}: ${png.at(c.x, c.y)}`);
      // Halfway into the border along the frame's own turned axis: the frame colour (#e0e0e0 on white).
      const t = (turned.rot * Math.PI) / 180;
      const d = (turned.w / 2 - turned.b / 2) * 3508;
      const edge = png.at(c.x + d * Math.cos(t), c.y + d * Math.sin(t));
      assert(edge.every((v) => Math.abs(v - 224) <= 12), `the frame's edge lies where the turn puts it: ${edge}`);

      // 3. Names: montage_1.jpg there → montage_2; one made after the proposal → refused and montage_3.
      popup = await openMontage(context, page, 9);
      await popup.click('[data-testid="montage-mode-grid"]');
      await openSave(popup);
      await popup.selectOption('[data-testid="montage-save-format"]', '0');
      await popup.waitForFunction(() => document.querySelector('[data-testid="montage-save-name"]').value === 'montage_2' &&
        !document.querySelector('[data-testid="montage-save-ok"]').disabled, null, { timeout: TIMEOUT });
      copyFileSync(join(dir, 'p1.jpg'), join(dir, 'montage_2.jpg'));
      await popup.click('[data-testid="montage-save-ok"]');
      assertEqual(await saveError(popup), 'File already exists', 'a file made meanwhile');
      await popup.waitForFunction(() => document.querySelector('[data-testid="montage-save-name"]').value === 'montage_3', null, { timeout: TIMEOUT });
      // The page's check told the name is free, though it is not: the renderer refuses and the file stays.
      copyFileSync(join(dir, 'p2.jpg'), join(dir, 'montage_3.jpg'));
      const kept = sha(join(dir, 'montage_3.jpg'));
      existsAnswerFor = 'montage_3.jpg';
      await popup.click('[data-testid="montage-save-ok"]');
      await popup.waitForFunction(() => document.querySelector('[data-testid="montage-save-name"]').value === 'montage_4', null, { timeout: TIMEOUT });
      existsAnswerFor = null;
      assertEqual(await saveError(popup), 'File already exists', 'the renderer\'s refusal, as the same message');
      assertEqual(sha(join(dir, 'montage_3.jpg')), kept, 'montage_3.jpg untouched');

      // 4. A folder that cannot take the file.
      await popup.fill('[data-testid="montage-save-folder"]', '/proc');
      await popup.fill('[data-testid="montage-save-name"]', 'montage_1');
      await popup.click('[data-testid="montage-save-ok"]');
      await popup.waitForFunction(() => document.querySelector('[data-testid="montage-save-error"]')?.textContent.startsWith('Failed to save the collage: '), null, { timeout: TIMEOUT });
      const failure = await saveError(popup);
      assert(failure.length > 'Failed to save the collage: '.length + 3, `with the error: ${failure}`);
      await keepScreenshot(popup, 'montage-save-failed');

      // 5. Print: one print of an A4 landscape page; Escape then closes the dialog, then the window.
      await popup.keyboard.press('Escape');
      await popup.waitForSelector('[data-testid="montage-save-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await popup.evaluate(() => {
        window.__prints = [];
        window.print = () => {
          window.__prints.push([...document.querySelectorAll('style')].map((s) => s.textContent).find((x) => x.includes('@page')) ?? '');
          window.dispatchEvent(new Event('afterprint'));
        };
      });
      await popup.click('[data-testid="montage-print"]');
      await popup.waitForFunction(() => window.__prints.length === 1 && !document.querySelector('#vyx-print'), null, { timeout: 60000 });
      const styles = await popup.evaluate(() => window.__prints);
      assert(/size:\s*A4 landscape/.test(styles[0]) && /margin:\s*0/.test(styles[0]), `A4 landscape without margins: ${styles[0]}`);
      const gone = popup.waitForEvent('close', { timeout: TIMEOUT });
      await popup.keyboard.press('Escape');
      await gone;
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

/** Adds and scans the album without waiting for its tiles by name. */
async function openAlbumOf(page, dir) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.waitForSelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]', { timeout: TIMEOUT });
  await addAndScanAlbum(page, dir, 'Many');
  await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
}

test('150 selected give one warning and 100 frames; one photo gives the not-enough message', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-montage150-'));
  execFileSync('convert', ['-size', '64x48', 'xc:hsl(200,100%,50%)', join(dir, 'f000.jpg')]);
  for (let i = 1; i < 150; i++) {
    const n = `f${String(i).padStart(3, '0')}.jpg`;
    copyFileSync(join(dir, 'f000.jpg'), join(dir, n));
  }
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await openAlbumOf(page, dir);
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === 150, null, { timeout: 60000 });
      const warnings = async () => (await page.evaluate(() => fetch('/__vyx/ctl/dialog-log').then((r) => r.json()))).filter((d) => d.kind === 'message').length;
      const before = await warnings();
      const popup = await openMontage(context, page, 150);
      const ids = (new URL(popup.url()).searchParams.get('fileIds') ?? '').split(',').filter(Boolean);
      assertEqual(ids.length, 100, 'the first 100 ids in the route');
      await popup.waitForFunction(() => document.querySelectorAll('[data-montage-frame]').length === 100, null, { timeout: TIMEOUT });
      await until(async () => (await warnings()) === before + 1, 'one warning');
      await keepScreenshot(popup, 'montage-100');
      const closed = popup.waitForEvent('close', { timeout: TIMEOUT });
      await popup.keyboard.press('Escape');
      await closed;

      // The route with one photo (the main page shows it: nothing else is checked after this).
      const one = await openApp(context, `/montage?fileIds=${ids[0]}`);
      await one.waitForSelector('[data-testid="montage-not-enough"]', { timeout: TIMEOUT });
      assertEqual((await one.textContent('[data-testid="montage-not-enough"]')).trim(), 'Select at least 2 photos to create a collage.', 'the message');
      assert(await one.locator('[data-testid="montage-save"]').isDisabled(), 'Save off');
      assert(await one.locator('[data-testid="montage-print"]').isDisabled(), 'Print off');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
