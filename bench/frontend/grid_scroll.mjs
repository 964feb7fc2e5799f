// How the grid scrolls through large lists: the built interface in Chromium against the mock back
// end (tests/e2e/mock/bridge.mjs) at 1280 × 800, the all-files view, cards at the default size.
// Measures boot to the first loaded row, a 10 s scroll at 2,000 px/s driven by
// requestAnimationFrame (frame intervals, tiles in the page), ten scroll-bar jumps until nothing
// in view is a placeholder, and the JS heap after the whole list was scrolled; beside it the same
// scroll over a plain page of static tiles (no framework, no virtualisation), the machine's floor.
// Prints one table. Run by `make bench`; not part of CI.
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { installMockBridge } from '../../tests/e2e/mock/bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../src-vite/package.json'));
const { chromium } = require('playwright-core');
const dist = join(here, '../../src-vite/dist');
const ORIGIN = 'http://127.0.0.1:9';
const GREY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAADklEQVR4nGNoAAMGCAUAKg4GARWeQtcAAAAASUVORK5CYII=', 'base64');
const VIEW = { width: 1280, height: 800 };
const SCROLL_SECONDS = 10;
const SPEED = 2000;

if (!existsSync(join(dist, 'index.html'))) {
  console.error('grid_scroll: src-vite/dist is missing: build the front end first');
  process.exit(1);
}

async function withPage(fn) {
  const profile = mkdtempSync(join(tmpdir(), 'vyx-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--enable-precise-memory-info'],
  });
  try {
    // Nothing leaves the machine: every request is answered here.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      const path = decodeURIComponent(url.pathname);
      if (path.startsWith('/__thumb/') || path.startsWith('/__preview/')) return route.fulfill({ status: 200, contentType: 'image/png', body: GREY_PNG });
      if (path === '/__plain') return route.fulfill({ status: 200, contentType: 'text/html', body: plainPage() });
      if (path.startsWith('/__')) return route.fulfill({ status: 404, body: '' });
      const file = join(dist, path);
      if (file.startsWith(dist) && existsSync(file) && statSync(file).isFile()) return route.fulfill({ path: file });
      return route.fulfill({ path: join(dist, 'index.html') });
    });
    const page = context.pages()[0] || await context.newPage();
    await page.setViewportSize(VIEW);
    return await fn(page, context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

// Static cards of the grid's size (120 px images with two labels: 140 × 174) for the whole distance.
function plainPage() {
  const rows = Math.ceil((SCROLL_SECONDS * SPEED + VIEW.height) / 174) + 2;
  const cols = Math.floor((VIEW.width - 20) / 140);
  let cells = '';
  for (let i = 0; i < rows * cols; i++) {
    cells += `<div class="t"><div class="i" style="background:hsl(${(i * 47) % 360} 60% 55%)"></div><p>IMG_${i}.jpg</p><p>1.5 MP</p></div>`;
  }
  return `<!doctype html><style>body{margin:0;background:#1d232a;color:#ddd;font:12px sans-serif}
#g{position:fixed;inset:0;overflow-y:scroll}.w{display:grid;grid-template-columns:repeat(${cols},140px)}
.t{height:174px;display:flex;flex-direction:column;align-items:center}.i{width:120px;height:120px;margin-top:10px}p{margin:2px}</style>
<div id="g" data-testid="grid"><div class="w">${cells}</div></div>`;
}

/** A rAF-driven scroll of the grid at SPEED px/s for SCROLL_SECONDS; frame intervals and tile counts. */
function scrollRun(page, tileSelector) {
  return page.evaluate(([seconds, speed, sel]) => new Promise((resolve) => {
    const grid = document.querySelector('[data-testid="grid"]');
    const frames = [];
    const tiles = [];
    let start = null;
    let last = null;
    const step = (t) => {
      if (start === null) { start = t; last = t; }
      frames.push(t - last);
      last = t;
      tiles.push(document.querySelectorAll(sel).length);
      grid.scrollTop = ((t - start) / 1000) * speed;
      if (t - start < seconds * 1000) requestAnimationFrame(step);
      else resolve({ frames: frames.slice(1), tiles });
    };
    requestAnimationFrame(step);
  }), [SCROLL_SECONDS, SPEED, tileSelector]);
}

const TILE = '[data-testid="tile"], [data-testid="tile-placeholder"]';
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] ?? 0; };
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const ms = (v) => `${v.toFixed(1)} ms`;

async function measureApp(files, { jumps = true } = {}) {
  return withPage(async (page, context) => {
    await context.addInitScript(installMockBridge, { origin: ORIGIN, albums: [{ id: 1, name: 'Photos', path: '/photos' }], files });
    const t0 = Date.now();
    await page.goto(ORIGIN + '/');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length > 0, null, { timeout: 60000 });
    const boot = Date.now() - t0;
    await page.waitForTimeout(500);
    const inView = await page.evaluate(() => {
      const g = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
      const all = [...document.querySelectorAll('[data-testid="tile"]')].map((e) => e.getBoundingClientRect());
      const top = all[0].top;
      const columns = all.filter((r) => Math.abs(r.top - top) < 1).length;
      return { columns, rows: Math.ceil(g.height / all[0].height) + 1 };
    });
    const run = await scrollRun(page, TILE);
    const out = { files, boot, inView, run, limit: (inView.rows + 8) * inView.columns };
    if (jumps) {
      const times = [];
      for (let k = 0; k < 10; k++) {
        const at = ((k * 7919) % 97) / 97;
        times.push(await page.evaluate((f) => new Promise((resolve) => {
          const grid = document.querySelector('[data-testid="grid"]');
          const started = performance.now();
          grid.scrollTop = f * (grid.scrollHeight - grid.clientHeight);
          const check = () => {
            const g = grid.getBoundingClientRect();
            const waiting = [...document.querySelectorAll('[data-testid="tile-placeholder"], [data-testid="tile"]')].some((e) => {
              const r = e.getBoundingClientRect();
              return r.bottom > g.top && r.top < g.bottom && (e.dataset.testid === 'tile-placeholder' || !e.querySelector('[data-testid="tile-image"]'));
            });
            if (!waiting || performance.now() - started > 10000) resolve(performance.now() - started);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }), at));
      }
      out.jumps = times;
      await page.evaluate(() => { const g = document.querySelector('[data-testid="grid"]'); g.scrollTop = g.scrollHeight; });
      await page.waitForTimeout(1000);
      out.heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : null);
    }
    return out;
  });
}

async function measurePlain() {
  return withPage(async (page) => {
    await page.goto(ORIGIN + '/__plain');
    await page.waitForSelector('.t');
    return { run: await scrollRun(page, '.t') };
  });
}

const big = await measureApp(100000);
const small = await measureApp(1000, { jumps: false });
const plain = await measurePlain();

const row = (name, r, extra = '') => {
  const f = r.run.frames;
  return `| ${name} | ${ms(pct(f, 50))} | ${ms(pct(f, 95))} | ${ms(pct(f, 99))} | ${ms(Math.max(...f))} | ${f.filter((x) => x > 50).length} | ${Math.max(...r.run.tiles)} / ${mean(r.run.tiles).toFixed(0)} | ${extra} |`;
};
console.log('| list | frame median | p95 | p99 | max | frames > 50 ms | tiles in page max / mean | notes |');
console.log('|---|---|---|---|---|---|---|---|');
console.log(row('100,000 files', big, `limit ${big.limit}; boot to first row ${big.boot} ms; jumps to loaded median ${ms(pct(big.jumps, 50))}, max ${ms(Math.max(...big.jumps))}; heap ${big.heap ? (big.heap / 1048576).toFixed(1) + ' MiB' : 'n/a'}`));
console.log(row('1,000 files', small, `limit ${small.limit}; boot to first row ${small.boot} ms`));
console.log(row('plain page (floor)', plain, 'static tiles, no framework'));
const p95 = pct(big.run.frames, 95);
const floor95 = pct(plain.run.frames, 95);
console.log(`targets: tiles ≤ limit ${Math.max(...big.run.tiles) <= big.limit && Math.max(...small.run.tiles) <= small.limit ? 'met' : 'MISSED'}; ` +
  `p95 ≤ 1.5 × floor and ≤ 33 ms ${p95 <= 1.5 * floor95 && p95 <= 33 ? 'met' : 'MISSED'}; no frame over 100 ms ${Math.max(...big.run.frames) <= 100 ? 'met' : 'MISSED'}; ` +
  `jump median ≤ 500 ms ${pct(big.jumps, 50) <= 500 ? 'met' : 'MISSED'}; boot ≤ 1.5 s ${big.boot <= 1500 ? 'met' : 'MISSED'}`);
