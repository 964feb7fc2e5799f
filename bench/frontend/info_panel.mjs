// How fast the information panel follows the focus: the built interface in Chromium at 1280 × 800
// with its real back end (the loopback test host) over an album of 5,000 real photos (the grid
// benchmark's album: the main-road fixture pictures copied into folders of 250), every panel
// field chosen.
// Measures: a key press (→) to the panel's name and capture fields showing the next file, over
// 200 files walked cold and then again with their details cached (p95), beside a bare
// get_file_metadata_details of each section sent from the same page plus one frame; the frame
// intervals while → is held for 3 s with the panel open and closed; and the histogram of a 512-px
// thumbnail (switch to drawn) beside a plain page doing the same fetch, draw, getImageData and
// counting loop.
// Prints one table. Run by `make bench`; not part of CI.
import { join } from 'node:path';
import { addAndIndexAlbum, frameIntervals, pct, photoAlbumHome, requireBuilt, withHost, withPage } from './host.mjs';

const PHOTOS = 5000;
const WALK = 200;

requireBuilt('info_panel', ['vyx_test_host']);

const photoAlbum = photoAlbumHome(PHOTOS);

const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '-');

/** Presses → and answers the time until the panel shows the next file's name and camera line. */
async function step(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const before = document.querySelector('[data-testid="info-panel"] [data-file-id]')?.dataset.fileId;
    const t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
    const check = () => {
      const box = document.querySelector('[data-testid="info-panel"] [data-file-id]');
      const id = box?.dataset.fileId;
      const active = document.querySelector('[data-testid="tile"][data-active="true"] p')?.textContent.trim();
      const title = document.querySelector('[data-testid="info-title"]')?.textContent.trim();
      const capture = document.querySelector('[data-testid="info-section-capture"]');
      if (id && id !== before && title && title === active && capture) return requestAnimationFrame(() => resolve(performance.now() - t0));
      requestAnimationFrame(check);
    };
    check();
  }));
}

/** The frame intervals while → is held for `seconds`. */
const holdingRight = (page, seconds) => frameIntervals(page, seconds, async (until) => {
  while (Date.now() < until) await page.keyboard.down('ArrowRight');
  await page.keyboard.up('ArrowRight');
});

const result = await withHost(photoAlbum, (startUrl, home) => withPage(startUrl, async (page) => {
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: 60000 });
    await addAndIndexAlbum(page, join(home, 'Photos'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 20, null, { timeout: 60000 });
    await page.waitForTimeout(1000);
    const store = (body) => page.evaluate((b) => new Function('p', b)(document.querySelector('#app').__vue_app__.config.globalProperties.$pinia), body);
    await page.click('[data-testid="tile"] >> nth=0');
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="info-panel"] [data-file-id]');
    // Every field, so that every detail section is read.
    await page.click('[data-testid="info-fields"]');
    await page.selectOption('[data-testid="info-fields-preset"]', 'all');
    await page.keyboard.press('Escape');
    await store(`p._s.get('configStore').infoPanel.showSourceMetadata = true`);
    await page.click('[data-testid="tile"] >> nth=0');
    await page.waitForTimeout(500);

    const cold = [];
    for (let i = 0; i < WALK; i++) cold.push(await step(page));
    // Back to the start, then the same walk again over details read before.
    await page.keyboard.press('Home');
    await page.waitForTimeout(500);
    const cached = [];
    for (let i = 0; i < WALK; i++) cached.push(await step(page));

    // The bare commands of one step for files not walked yet, from the same page, plus one frame.
    const bare = await page.evaluate(async (n) => {
      const out = [];
      for (let id = 1 + 400; id <= 400 + n; id++) {
        const t0 = performance.now();
        await Promise.all(['source', 'capture', 'location'].map((section) =>
          window.__VYX_IPC__.invoke('get_file_metadata_details', { fileId: id, section, requestId: `bench-${id}-${section}`, force: false }).catch(() => null)));
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t0);
      }
      return out;
    }, WALK);

    const closedFrames = await (async () => {
      await page.click('[data-testid="info-close"]');
      return holdingRight(page, 3);
    })();
    await page.click('[data-testid="info-button"]');
    await page.waitForSelector('[data-testid="info-panel"] [data-file-id]');
    const openFrames = await holdingRight(page, 3);

    // The histogram of a 512-px thumbnail: the switch to the curve drawn, beside a plain page.
    const histogram = [];
    for (let i = 0; i < 5; i++) {
      await page.click('[data-testid="info-preview-thumbnail"]');
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(300);
      histogram.push(await page.evaluate(() => new Promise((resolve) => {
        const t0 = performance.now();
        document.querySelector('[data-testid="info-preview-histogram"]').click();
        const check = () => (document.querySelector('[data-testid="histogram"][data-ready="true"]') ? resolve(performance.now() - t0) : requestAnimationFrame(check));
        check();
      })));
    }
    const thumb = await page.evaluate(() => document.querySelector('[data-testid="tile"] img')?.src ?? '');
    const plain = await page.evaluate(async (url) => {
      const out = [];
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        const blob = await (await fetch(url, { cache: 'no-store' })).blob();
        const bmp = await createImageBitmap(blob);
        const c = new OffscreenCanvas(512, 512);
        const ctx = c.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(bmp, 0, 0, 512, 512);
        const d = ctx.getImageData(0, 0, 512, 512).data;
        const bins = new Float64Array(256 * 4);
        for (let k = 0; k < d.length; k += 4) {
          if (d[k + 3] === 0) continue;
          const w = d[k + 3] / 255;
          bins[Math.round(0.2126 * d[k] + 0.7152 * d[k + 1] + 0.0722 * d[k + 2])] += w;
          bins[256 + d[k]] += w; bins[512 + d[k + 1]] += w; bins[768 + d[k + 2]] += w;
        }
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t0);
      }
      return out;
    }, thumb);
    return { cold, cached, bare, openFrames, closedFrames, histogram, plain };
}));

const med = (xs) => pct(xs, 50);
const rows = [
  ['→ to the panel updated, cold (p95)', ms(pct(result.cold, 95)), `bare details + frame p95 ${ms(pct(result.bare, 95))}; goal ≤ 1.2× → ${pct(result.cold, 95) <= 1.2 * pct(result.bare, 95) ? 'met' : 'not met'}`],
  ['→ to the panel updated, cached (p95)', ms(pct(result.cached, 95)), `goal ≤ 100 ms → ${pct(result.cached, 95) <= 100 ? 'met' : 'not met'}`],
  ['frame interval holding →, panel open (p95)', ms(pct(result.openFrames, 95)), `closed ${ms(pct(result.closedFrames, 95))}; goal ≤ 1.5× → ${pct(result.openFrames, 95) <= 1.5 * pct(result.closedFrames, 95) ? 'met' : 'not met'}`],
  ['histogram of a 512-px thumbnail (median)', ms(med(result.histogram)), `plain page ${ms(med(result.plain))}; goal ≤ 1.5× → ${med(result.histogram) <= 1.5 * med(result.plain) ? 'met' : 'not met'}`],
];
console.log(`info panel, ${PHOTOS.toLocaleString('en')}-photo album, Chromium 1280 × 800`);
console.log('| measure | value | beside |');
console.log('| --- | --- | --- |');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
