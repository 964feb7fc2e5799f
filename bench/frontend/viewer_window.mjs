// How fast the viewer window opens and follows the main window: the built interface in Chromium
// with its real back end (the loopback test host) over the 5,000-photo album of grid_scroll.mjs,
// the main window and the viewer as two pages. Measures, each beside its floor in the same browser:
//  1. Ctrl+Enter on a tile to the viewer's first picture painted, beside opening a plain popup
//     page with the same original in an <img> (≤ 1.5×);
//  2. → in the viewer with the next file decoded ahead: key press to the picture painted (p95
//     ≤ 100 ms);
//  3. the event round trip of a pane (request-file-at-index → "update-img" → get_file_info),
//     beside two bare emits and one bare get_file_info (≤ 1.2×).
// Prints one table. Run by `make bench`; not part of CI.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { allowMediaServer, keepToOrigin } from '../../tests/e2e/guard.mjs';
import { addAndIndexAlbum, photoAlbumHome, requireBuilt, root, withHost } from './host.mjs';

const require = createRequire(join(root, 'src-vite/package.json'));
const { chromium } = require('playwright-core');
const PHOTOS = Number(process.env.VYX_VIEWER_BENCH_PHOTOS) || 5000;
const OPENS = 5;
const PRESSES = 40;
const TRIPS = 100;

requireBuilt('viewer_window', ['vyx_test_host']);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};
const median = (xs) => pct(xs, 50);
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '-');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : NaN);

// Every viewer page notes, on the one clock of the machine, when its left pane first held a
// decoded picture. A popup that is not in front gets no animation frames in headless Chromium, so
// the measures look every few milliseconds instead.
const PAINT_WATCH = () => {
  const now = () => performance.timeOrigin + performance.now();
  window.__firstPainted = 0;
  const until = Date.now() + 60000;
  const timer = setInterval(() => {
    if (Date.now() > until) clearInterval(timer);
    const img = document.querySelector('[data-testid="viewer-pane-left"] [data-testid="viewer-image-current"]');
    if (img && img.complete && img.naturalWidth > 0) {
      window.__firstPainted = now();
      clearInterval(timer);
    }
  }, 4);
};

const result = await withHost(photoAlbumHome(PHOTOS), async (startUrl, home) => {
  const browser = await chromium.launch({
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await keepToOrigin(context, new URL(startUrl).origin, []);
    await context.addInitScript(PAINT_WATCH);
    const page = await context.newPage();
    await page.goto(startUrl + '&path=' + encodeURIComponent('/'));
    await page.waitForFunction(() => !!window.__VYX_IPC__);
    const media = await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url'));
    allowMediaServer(context, media);
    await page.waitForSelector('[data-testid="welcome-page"]', { timeout: 60000 });
    await addAndIndexAlbum(page, join(home, 'Photos'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 20, null, { timeout: 300000 });
    await page.waitForTimeout(1500);
    await page.evaluate(() => window.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.ctrlKey) window.__pressed = performance.timeOrigin + performance.now();
    }, true));

    // 1. Ctrl+Enter to the first picture, and a plain popup with the same original.
    const open = [];
    const plain = [];
    let viewer = null;
    for (let i = 0; i < OPENS; i++) {
      await page.click(`[data-testid="tile"][data-index="${i * 3}"]`);
      [viewer] = await Promise.all([context.waitForEvent('page'), page.keyboard.press('Control+Enter')]);
      await viewer.waitForFunction(() => window.__firstPainted > 0, null, { timeout: 60000, polling: 20 }).catch(async (e) => {
        console.error('viewer', viewer.url(), await viewer.evaluate(() => [window.__firstPainted, location.pathname, [...document.querySelectorAll('img')].map((i) => [i.dataset.testid, i.complete, i.naturalWidth, i.src.slice(0, 60)])]));
        throw e;
      });
      open.push((await viewer.evaluate(() => window.__firstPainted)) - (await page.evaluate(() => window.__pressed)));
      if (process.env.VYX_VIEWER_BENCH_DEBUG) console.error('open', i, open.at(-1));
      // The first picture may be the thumbnail that stands in; the floor loads the original.
      const src = await (await viewer.waitForFunction((m) => {
        const img = document.querySelector('[data-testid="viewer-pane-left"] [data-testid="viewer-image-current"]');
        return img && img.src.startsWith(m) && img.complete ? img.src : null;
      }, media, { timeout: 60000, polling: 20 })).jsonValue();
      if (i < OPENS - 1) await Promise.all([viewer.waitForEvent('close'), viewer.keyboard.press('Escape').catch(() => undefined)]);
      // The floor: a new page of the same browser with the same original in an <img>, on the
      // machine's one clock from the opening to the picture decoded.
      const t0 = Date.now();
      const bare = await context.newPage();
      await bare.setContent(`<img style="width:100%;height:100%;object-fit:contain" src="${src}">`);
      await bare.waitForFunction(() => document.querySelector('img')?.complete && document.querySelector('img').naturalWidth > 0, null, { polling: 4 });
      plain.push(Date.now() - t0);
      await bare.close();
    }

    if (process.env.VYX_VIEWER_BENCH_DEBUG) console.error('opens', open, plain);
    // 2. → in the viewer, each next file decoded ahead first.
    await viewer.bringToFront();
    const forward = [];
    for (let i = 0; i < PRESSES; i++) {
      await viewer.waitForFunction(() => Number(document.querySelector('[data-testid="viewer-pane-left"] [data-testid="media-viewer"]')?.dataset.decoded) >= 2,
        null, { timeout: 5000, polling: 50 }).catch(() => undefined);
      forward.push(await viewer.evaluate(() => new Promise((resolve) => {
        const pane = () => document.querySelector('[data-testid="viewer-pane-left"]');
        const before = pane()?.dataset.fileId;
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
        const check = () => {
          const id = pane()?.dataset.fileId;
          const img = pane()?.querySelector('[data-testid="viewer-image-current"]');
          if (id && id !== before && img && img.dataset.fileId === id && img.complete && img.naturalWidth > 0) return resolve(performance.now() - t0);
          if (performance.now() - t0 > 10000) return resolve(NaN);
          setTimeout(check, 2);
        };
        check();
      })));
    }

    if (process.env.VYX_VIEWER_BENCH_DEBUG) console.error('forward', forward);
    // 3. The round trip of a pane's request beside its bare parts.
    const trips = await viewer.evaluate(async (n) => {
      const ipc = window.__VYX_IPC__;
      const once = (event) => new Promise((resolve) => {
        let off = null;
        off = ipc.listen(event, (e) => {
          off?.();
          resolve(e.payload);
        });
      });
      const round = [];
      const bare = [];
      for (let i = 0; i < n; i++) {
        let t0 = performance.now();
        const answer = once('update-img');
        await ipc.emit('message-from-image-viewer', { message: 'request-file-at-index', index: 100 + i, pane: 'right' }, 'main');
        const u = await answer;
        await ipc.invoke('get_file_info', { fileId: u.fileId });
        round.push(performance.now() - t0);
        t0 = performance.now();
        for (let k = 0; k < 2; k++) {
          const ping = once('bench-ping');
          await ipc.emit('bench-ping', { k }, 'imageviewer');
          await ping;
        }
        await ipc.invoke('get_file_info', { fileId: u.fileId });
        bare.push(performance.now() - t0);
      }
      return { round, bare };
    }, TRIPS);
    return { open, plain, forward, trips };
  } finally {
    await browser.close();
  }
});

const rows = [
  ['Ctrl+Enter to the first picture decoded (median)', median(result.open), 'plain popup with the <img>', median(result.plain), 1.5],
  ['→ to the picture, next decoded ahead (p95)', pct(result.forward, 95), 'limit', 100, 1],
  ['pane request round trip (median)', median(result.trips.round), 'two emits and get_file_info', median(result.trips.bare), 1.2],
];
console.log(`viewer window over ${PHOTOS.toLocaleString('en')} photos`);
console.log('| measure | viewer | beside | floor | ratio | limit |');
console.log('|---|---|---|---|---|---|');
for (const [what, v, beside, floor, limit] of rows) {
  const r = ratio(v, floor);
  console.log(`| ${what} | ${ms(v)} | ${beside} | ${ms(floor)} | ${Number.isFinite(r) ? r.toFixed(2) : '-'} | ${limit === 1 ? '≤ 100 ms' : `≤ ${limit}×`}${Number.isFinite(r) && r > limit ? ' (over)' : ''} |`);
}
