// How fast the quick view shows the next file: the built interface in Chromium at 1280 × 800 with
// its real back end (the loopback test host) over an album of 200 JPEGs, 12 and 24 MP by turns,
// plus a DNG and an mp4 (bench/frontend/make_viewer_album.sh, made once under build/).
// Measures, each beside what a plain page does with the same files in the same browser:
//  1. → with the next file decoded ahead: key press to the new picture painted (p95), beside
//     swapping two decoded <img> of the same files;
//  2. ← (the previous file is never decoded ahead): key press to the picture painted, beside
//     setting img.src to the same media URL and awaiting decode();
//  3. the DNG's rendering a second time (from the back end's memory): Enter to the picture
//     painted, beside a bare fetch of the same preview URL;
//  4. Enter on the mp4 to its first frame, beside a plain <video> to loadeddata;
//  5. the JS heap after the 200 presses of →.
// Prints one table. Run by `make bench`; not part of CI.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { allowMediaServer, keepToOrigin } from '../../tests/e2e/guard.mjs';
import { addAndIndexAlbum, build, requireBuilt, root, withHost } from './host.mjs';

const require = createRequire(join(root, 'src-vite/package.json'));
const { chromium } = require('playwright-core');
const PRESSES = 200;
const BACK = 40;
const REPEAT = 5;

requireBuilt('viewer', ['vyx_test_host', 'tests/e2e/vyx_e2e_make_dng']);
const album = join(build, 'bench/frontend/viewer-album');
execFileSync('bash', [join(root, 'bench/frontend/make_viewer_album.sh'), album, join(build, 'tests/e2e/vyx_e2e_make_dng')], { stdio: 'inherit' });

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '-');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : NaN);

/**
 * Presses a key in the page and answers the time until the viewer's current layer shows another
 * file at its full size (not the thumbnail that may stand in first), decoded and painted.
 */
function keyToPicture(page, key, minWidth) {
  return page.evaluate(([k, min]) => new Promise((resolve) => {
    const before = document.querySelector('[data-testid="media-viewer"]')?.dataset.fileId;
    const t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: k, bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: k, code: k, bubbles: true }));
    const check = () => {
      const id = document.querySelector('[data-testid="media-viewer"]')?.dataset.fileId;
      const img = document.querySelector('[data-testid="viewer-image-current"]');
      if (id && id !== before && img && img.dataset.fileId === id && img.complete && img.naturalWidth >= min) {
        return requestAnimationFrame(() => resolve(performance.now() - t0));
      }
      requestAnimationFrame(check);
    };
    check();
  }), [key, minWidth]);
}

const result = await withHost(() => undefined, async (startUrl) => {
  const browser = await chromium.launch({
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc', '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await keepToOrigin(context, new URL(startUrl).origin, []);
    const page = await context.newPage();
    await page.goto(startUrl + '&path=' + encodeURIComponent('/'));
    await page.waitForFunction(() => !!window.__VYX_IPC__);
    const media = await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url'));
    allowMediaServer(context, media);
    const mediaRequests = [];
    page.on('request', (req) => req.url().startsWith(media) && mediaRequests.push(req.url()));
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: 60000 });
    await addAndIndexAlbum(page, join(album, 'photos'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 20, null, { timeout: 120000 });
    await page.waitForTimeout(1500);
    const config = (body) => page.evaluate((b) => new Function('c', b)(document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore')), body);
    // Whole pictures, no slide-in: what is timed is the picture, not the animation.
    await config('c.mediaViewer.isZoomFit = true; c.settings.navigatorViewMode = 2');

    const tileOf = (name) => page.locator(`[data-testid="tile"]:has([title="${name}"]), [data-testid="tile"][title="${name}"]`).first();
    const openOn = async (name) => {
      await tileOf(name).click();
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid="quick-view"]');
    };
    const closeView = async () => {
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="quick-view"]', { state: 'detached' });
    };

    // 1. → over the photos, each next one decoded ahead (given its time to be decoded).
    await openOn('IMG_0001.jpg');
    await page.waitForFunction(() => document.querySelector('[data-testid="viewer-image-current"]')?.naturalWidth >= 4000, null, { timeout: 60000 });
    // Each press waits until the next picture is decoded (two kept), at most 5 s.
    const forward = [];
    let ready = 0;
    for (let i = 1; i < PRESSES; i++) {
      const ahead = await page.waitForFunction(() => Number(document.querySelector('[data-testid="media-viewer"]')?.dataset.decoded) >= 2,
        null, { timeout: 5000, polling: 50 }).then(() => true, () => false);
      if (ahead) ready++;
      forward.push(await keyToPicture(page, 'ArrowRight', 4000));
    }
    const heap = await page.evaluate(() => {
      globalThis.gc?.();
      return performance.memory ? performance.memory.usedJSHeapSize : NaN;
    });
    const decodedKept = Number(await page.getAttribute('[data-testid="media-viewer"]', 'data-decoded'));

    // 2. ← : the previous file is never kept decoded.
    const backward = [];
    for (let i = 0; i < BACK; i++) {
      await page.waitForTimeout(700);
      backward.push(await keyToPicture(page, 'ArrowLeft', 4000));
    }
    await closeView();

    // The plain page's side of 1 and 2, over the media URLs the viewer asked for.
    const mediaUrls = [...new Set(mediaRequests.filter((u) => /IMG_\d+\.jpg/.test(decodeURIComponent(u))))];
    const plainSwap = await page.evaluate(async (list) => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#000';
      document.body.append(box);
      const make = async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        img.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;object-fit:contain;visibility:hidden';
        box.append(img);
        return img;
      };
      const out = [];
      let shown = await make(list[0]);
      shown.style.visibility = 'visible';
      for (let i = 1; i < list.length; i++) {
        const next = await make(list[i]);
        await new Promise((r) => setTimeout(r, 100));
        const t0 = performance.now();
        next.style.visibility = 'visible';
        shown.style.visibility = 'hidden';
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t0);
        shown.remove();
        shown = next;
      }
      box.remove();
      return out;
    }, mediaUrls.slice(0, 40));
    const plainDecode = await page.evaluate(async (list) => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#000';
      document.body.append(box);
      const out = [];
      for (const src of list) {
        const t0 = performance.now();
        const img = new Image();
        img.src = src;
        await img.decode();
        img.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;object-fit:contain';
        box.replaceChildren(img);
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t0);
      }
      box.remove();
      return out;
    }, mediaUrls.slice(0, BACK));

    // 3. The DNG: rendered once, then shown again from the back end's memory.
    const dngUrls = [];
    page.on('request', (r) => r.url().includes('rawViewerId=') && dngUrls.push(r.url()));
    const dng = [];
    for (let i = 0; i < REPEAT + 1; i++) {
      await tileOf('ZZ_raw.dng').click();
      const t = await page.evaluate(() => new Promise((resolve) => {
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
        const check = () => {
          const img = document.querySelector('[data-testid="viewer-image-current"]');
          const v = document.querySelector('[data-testid="media-viewer"]');
          if (img && img.complete && img.naturalWidth > 0 && v?.dataset.loading === 'false' && img.src.startsWith('blob:')) {
            return requestAnimationFrame(() => resolve(performance.now() - t0));
          }
          requestAnimationFrame(check);
        };
        check();
      }));
      if (i > 0) dng.push(t);
      await closeView();
    }
    const dngUrl = dngUrls.find((u) => !u.includes('rawFullSize')) ?? '';
    const bareDng = await page.evaluate(async ({ url, n }) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await (await fetch(url, { cache: 'no-store' })).blob();
        out.push(performance.now() - t0);
      }
      return out;
    }, { url: dngUrl, n: REPEAT });

    // 4. The mp4: Enter to its first frame, beside a plain <video>.
    const clip = [];
    for (let i = 0; i < REPEAT; i++) {
      await tileOf('ZZ_clip.mp4').click();
      clip.push(await page.evaluate(() => new Promise((resolve) => {
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
        const check = () => (document.querySelector('[data-testid="viewer-video"][data-state="ready"]')
          ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(check));
        check();
      })));
      await closeView();
    }
    const clipUrl = mediaRequests.find((u) => decodeURIComponent(u).includes('ZZ_clip.mp4'))?.replace(/\?.*$/, '') ?? '';
    const plainClip = await page.evaluate(async ({ url, n }) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const v = document.createElement('video');
        v.muted = true;
        v.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:99999';
        const t0 = performance.now();
        await new Promise((resolve, reject) => {
          v.addEventListener('loadeddata', resolve, { once: true });
          v.addEventListener('error', () => reject(new Error(`video ${url}: ${v.error?.code}`)), { once: true });
          v.src = `${url}?n=${i}`;
          document.body.append(v);
        });
        await new Promise((r) => requestAnimationFrame(() => r()));
        out.push(performance.now() - t0);
        v.remove();
      }
      return out;
    }, { url: clipUrl, n: REPEAT });

    return { forward, ready, backward, plainSwap, plainDecode, dng, bareDng, clip, plainClip, heap, decodedKept };
  } finally {
    await browser.close();
  }
});

const med = (xs) => pct(xs, 50);
const r = result;
const f95 = pct(r.forward, 95);
const s95 = pct(r.plainSwap, 95);
const rows = [
  ['→, next file decoded ahead (p95)', ms(f95), `plain swap of two decoded <img> p95 ${ms(s95)} (${ratio(f95, s95).toFixed(2)}×); goal ≤ 100 ms and ≤ 1.5× → ${f95 <= 100 && f95 <= 1.5 * s95 ? 'met' : 'not met'}`],
  ['←, nothing decoded ahead (p95)', ms(pct(r.backward, 95)), `plain img.src + decode() p95 ${ms(pct(r.plainDecode, 95))} (${ratio(pct(r.backward, 95), pct(r.plainDecode, 95)).toFixed(2)}×); goal ≤ 1.2× → ${pct(r.backward, 95) <= 1.2 * pct(r.plainDecode, 95) ? 'met' : 'not met'}`],
  ['DNG rendering from memory, Enter to picture (median)', ms(med(r.dng)), `bare fetch of its URL ${ms(med(r.bareDng))} (${ratio(med(r.dng), med(r.bareDng)).toFixed(2)}×); goal ≤ 1.2× → ${med(r.dng) <= 1.2 * med(r.bareDng) ? 'met' : 'not met'}`],
  ['mp4, Enter to first frame (median)', ms(med(r.clip)), `plain <video> to loadeddata ${ms(med(r.plainClip))} (${ratio(med(r.clip), med(r.plainClip)).toFixed(2)}×); goal ≤ 1.2× → ${med(r.clip) <= 1.2 * med(r.plainClip) ? 'met' : 'not met'}`],
  [`JS heap after ${PRESSES} presses of →`, `${(r.heap / 1048576).toFixed(1)} MiB`, `decoded pictures kept: ${r.decodedKept}; next decoded before ${r.ready} of ${PRESSES - 1} presses`],
];
console.log(`viewer, ${PRESSES} JPEGs of 12 and 24 MP, Chromium 1280 × 800`);
console.log('| measure | value | beside |');
console.log('| --- | --- | --- |');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
