// How smooth the image editor stays on a 24 MP JPEG: the built interface in Chromium at
// 1280 × 800 with its real back end (the loopback test host), the photo opened with Ctrl+E.
// Measures: the frame intervals (p95) while a crop handle is dragged and while the angle slider
// is dragged (the free shape: the largest box searched in 2,001 steps each frame), beside a plain
// page moving a box over the same picture with the same CSS transform; and Enter to the save's
// message in the main window, beside the bare edit_image of the same record sent from a page.
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { addAndIndexAlbum, dragFrames as dragFramesAlong, pct, requireBuilt, withHost, withPage } from './host.mjs';

const SECONDS = 3;

requireBuilt('editor', ['vyx_test_host']);

const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '-');

/** Frame intervals while the mouse moves from (x, y) back and forth by dx for `SECONDS`. */
const dragFrames = (page, x, y, dx) => dragFramesAlong(page, x, y, (i) => [x - Math.abs(((i * 4) % (2 * dx)) - dx), y - (i % 40)], SECONDS);

const home = (dataDir, h) => {
  const photos = join(h, 'Photos');
  mkdirSync(photos, { recursive: true });
  execFileSync('convert', ['-size', '6000x4000', 'plasma:fractal', '-seed', '5', '-quality', '90', join(photos, 'IMG_24MP.jpg')]);
};

const result = await withHost(home, (startUrl, h) => withPage(startUrl, async (page, context) => {
    await addAndIndexAlbum(page, join(h, 'Photos'));
    await page.waitForSelector('[data-testid="tile"]', { timeout: 60000 });
    const media = await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url'));
    await context.route((u) => u.href.startsWith(media), (r) => r.continue());
    await page.locator('[data-testid="tile"]').first().click();
    // The editor's commands as it sends them: its edit_image record is sent again bare below.
    const sent = [];
    context.on('page', (p) => p.on('websocket', (ws) => ws.on('framesent', (f) => {
      try { const m = JSON.parse(f.payload); if (m.cmd === 'edit_image') sent.push(m.args); } catch { /* not a command */ }
    })));
    let editor = null;
    for (let i = 0; i < 3 && !editor; i++) {
      const opened = context.waitForEvent('page', { timeout: 10000 }).catch(() => null);
      await page.keyboard.press('Control+e');
      editor = await opened;
    }
    await editor.setViewportSize({ width: 1280, height: 800 });
    await editor.waitForSelector('[data-testid="editor-canvas"][data-loaded="true"]', { timeout: 60000 });
    await editor.click('[data-testid="editor-tab-edit"]');
    await editor.click('[data-shape="0"]');
    await editor.click('[data-testid="crop-start"]');
    const handle = await editor.locator('[data-handle="se"]').boundingBox();
    const cropFrames = await dragFrames(editor, handle.x + 6, handle.y + 6, 200);
    const slider = await editor.locator('[data-testid="angle-slider"]').boundingBox();
    const angleFrames = await dragFrames(editor, slider.x + slider.width * 0.8, slider.y + slider.height / 2, slider.width * 0.6);
    const src = await editor.getAttribute('[data-testid="editor-image"]', 'src');
    const style = await editor.getAttribute('[data-testid="editor-image"]', 'style');

    // The same picture and transform on a plain page, a box moved under the mouse.
    const plain = await context.newPage();
    // A page of the host's origin that is not the interface (a 404), so nothing else runs there.
    await plain.goto(new URL(startUrl).origin + '/__vyx/bench-plain');
    await plain.evaluate(([s, st]) => new Promise((resolve) => {
      document.body.innerHTML = '';
      document.body.style.cssText = 'margin:0;overflow:hidden;width:1280px;height:800px;position:relative;background:#222';
      const img = Object.assign(document.createElement('img'), { src: s });
      img.style.cssText = st.replace(/transition:[^;]*;?/, '') + ';position:absolute;max-width:none';
      const box = document.createElement('div');
      box.style.cssText = 'position:absolute;left:300px;top:200px;width:400px;height:300px;border:1px solid #fff;box-shadow:0 0 0 9999px rgba(0,0,0,.5)';
      document.body.append(img, box);
      window.addEventListener('pointermove', (e) => requestAnimationFrame(() => { box.style.width = `${Math.max(10, e.clientX - 300)}px`; box.style.height = `${Math.max(10, e.clientY - 200)}px`; }));
      img.onerror = () => resolve();
      img.onload = () => img.decode().then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500))));
    }), [src, style]);
    const plainFrames = await dragFrames(plain, 700, 500, 200);

    // Enter to the message in the main window, and the bare command of the same record.
    await page.evaluate(() => window.__VYX_IPC__.listen('message-from-image-editor', () => (window.__editorSaved = Date.now())));
    await editor.click('[data-testid="crop-confirm"]');
    await editor.click('[data-testid="save-as-new"]');
    const t0 = Date.now();
    await editor.keyboard.press('Enter');
    await page.waitForFunction(() => !!window.__editorSaved, null, { timeout: 120000 });
    const saveMs = (await page.evaluate(() => window.__editorSaved)) - t0;
    const params = { ...sent[sent.length - 1].params, destFilePath: join(h, 'Photos', 'bare.jpg') };
    const bareMs = await page.evaluate((p) => {
      const t = performance.now();
      return window.__VYX_IPC__.invoke('edit_image', { params: p }).then(() => performance.now() - t);
    }, params);
    rmSync(join(h, 'Photos', 'bare.jpg'), { force: true });
    return { crop: pct(cropFrames, 95), angle: pct(angleFrames, 95), plain: pct(plainFrames, 95), saveMs, bareMs };
}));

const rows = [
  ['crop handle drag, frame p95', ms(result.crop), `plain page ${ms(result.plain)}`, `${(result.crop / result.plain).toFixed(2)}x (≤ 1.5x, ≤ 33 ms)`],
  ['angle slider drag, frame p95', ms(result.angle), `plain page ${ms(result.plain)}`, `${(result.angle / result.plain).toFixed(2)}x (≤ 1.5x, ≤ 33 ms)`],
  ['Enter to the save\'s message', ms(result.saveMs), `bare edit_image ${ms(result.bareMs)}`, `${(result.saveMs / result.bareMs).toFixed(2)}x (≤ 1.2x)`],
];
for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(i === 0 ? 32 : 22)).join(' '));
