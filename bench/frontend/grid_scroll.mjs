// How the grid scrolls through large lists: the built interface in Chromium, served with its real
// back end by the loopback test host (build/vyx_test_host) from a temporary home, at 1280 × 800,
// the all-files view, cards at the default size. The libraries are the query benchmark's
// generated ones (100,000 and 1,000 files, made by build/bench/frontend/grid_bench_library and
// copied in as the home's library), and an album of 5,000 real photos indexed by the host, whose
// tiles all load thumbnails.
// Measures boot to the first loaded row, a 10 s scroll at 2,000 px/s driven by
// requestAnimationFrame (frame intervals, tiles in the page, the page's main-thread time), ten
// scroll-bar jumps until nothing in view is a placeholder, and the JS heap after the whole list
// was scrolled; beside it the same scroll over a plain page of static tiles (no framework, no
// virtualisation), the machine's floor. On the 100,000 files also Back from a temporary mode
// (related photos) to the list painted as it was, and the same scroll sideways along the
// filmstrip's strip; on the photo album → in the filmstrip with the next preview decoded ahead,
// from the key to the frame that shows it.
// The viewer window on both: Ctrl+Enter on the middle file (file 50,000 of the generated list,
// whose files have no pictures on disk, to the window showing that file; file 2,500 of the album
// to its picture painted), and on the album → through 50 files with the next one decoded ahead,
// beside a plain page switching between two already decoded <img> of the same URLs. On the
// 100,000 files also select all to the shown count, and a tag on 50,000 of them: its view, from
// the click on the tag to the first loaded row, beside the all-files boot.
// The same 10 s scroll in the real WebKitGTK window (build/vyx under Xvfb over the 100,000
// files, the frame intervals taken by a start-up script and printed), then over the plain page
// in that same window, beside Chromium's figures (VYX_GRID_BENCH_ONLY=webkit runs it alone).
// Prints one table. Run by `make bench`; not part of CI.
// For finding where the time goes: VYX_GRID_BENCH_ONLY=big,small,album,plain runs only those
// lists, and VYX_GRID_BENCH_PROFILE=<folder> writes a CPU profile of each list's boot and of its
// scroll there (.cpuprofile files, opened by Chromium's DevTools). VYX_GRID_BENCH_DIST=<folder>
// serves the page and its assets from a front end built there (`npx vite build`) instead of the
// one inside the test host, so a front-end change is measured without building the host again.
// VYX_GRID_BENCH_BOOTS=<n> boots each generated list n times, each on a fresh host, and reports
// the median boot beside every run; with VYX_CALL_TIMES=1 the host's per-call lines of every
// measured boot are printed on stderr (when each call arrived, how long it ran, how long its
// answer waited for the host's main thread). VYX_GRID_BENCH_STAGES=1 prints where each boot's
// time went in the page's own clock: the page and each script fetched, the start-up marks, the long
// tasks, the first loaded tile, and each command sent before it (sent-answered: when the page sent
// it and when its answer was taken up).
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { allowMediaServer, keepToOrigin } from '../../tests/e2e/guard.mjs';
import { benchHome, build, generatedLibrary, addAndIndexAlbum, photoAlbumHome, requireBuilt, root, withHost } from './host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(root, 'src-vite/package.json'));
const { chromium } = require('playwright-core');
const VIEW = { width: 1280, height: 800 };
const SCROLL_SECONDS = 10;
const SPEED = 2000;
const ALBUM_PHOTOS = 5000;
const ONLY = new Set((process.env.VYX_GRID_BENCH_ONLY || 'big,small,album,plain,webkit').split(','));
const PROFILE_DIR = process.env.VYX_GRID_BENCH_PROFILE || '';
const DIST = process.env.VYX_GRID_BENCH_DIST || '';
const LAYERS = !!process.env.VYX_GRID_BENCH_LAYERS;
const BOOTS = Math.max(1, Number(process.env.VYX_GRID_BENCH_BOOTS) || 1);
const STAGES = !!process.env.VYX_GRID_BENCH_STAGES;

/**
 * The page's scripts and styles from DIST: the host's page keeps its bridge, with DIST's asset
 * names. Request routing does not see a redirected request, so the page is not reached through
 * the start URL's redirect: the session cookie that the start URL sets is set here, and the page
 * is opened at its own path (`appUrl`).
 */
async function serveDist(context, startUrl) {
  const origin = startUrl.replace(/\/__vyx\/.*$/, '');
  const token = new URL(startUrl).searchParams.get('token');
  await context.addCookies([{ name: 'vyx_session', value: token, url: origin, httpOnly: true, sameSite: 'Strict' }]);
  const distIndex = readFileSync(join(DIST, 'index.html'), 'utf8');
  await context.route((url) => url.origin === origin && (url.pathname === '/' || url.pathname === '/index.html'), async (route) => {
    const response = await route.fetch();
    // The host puts its bridge first into the head; DIST's page follows it, preloads and all.
    const bridge = /<head>(<script>[\s\S]*?<\/script>)/.exec(await response.text())[1];
    await route.fulfill({ response, body: distIndex.replace('<head>', () => '<head>' + bridge) });
  });
  await context.route((url) => url.origin === origin && url.pathname.startsWith('/assets/'), async (route) => {
    const file = join(DIST, new URL(route.request().url()).pathname);
    if (!existsSync(file)) return route.continue();
    const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : undefined;
    await route.fulfill({ body: readFileSync(file), contentType: type });
  });
}

/** The interface at `path`: through the start URL, or directly when the session is already set. */
const appUrl = (startUrl, path) => (DIST ? startUrl.replace(/\/__vyx\/.*$/, '') + path : startUrl + '&path=' + encodeURIComponent(path));

requireBuilt('grid_scroll', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

async function withPage(startUrl, fn) {
  const profile = mkdtempSync(join(tmpdir(), 'vyx-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--enable-precise-memory-info',
      // A page answered by request routing has no address of its own: the browser would then keep
      // it from the host's loopback socket.
      ...(DIST ? ['--disable-features=LocalNetworkAccessChecks'] : [])],
  });
  const refused = [];
  try {
    // Nothing leaves the machine: only the test host's origin is reached.
    if (startUrl) await keepToOrigin(context, startUrl.replace(/\/__vyx\/.*$/, ''), refused);
    if (startUrl && DIST) await serveDist(context, startUrl);
    const page = context.pages()[0] || await context.newPage();
    await page.setViewportSize(VIEW);
    if (STAGES) {
      await page.addInitScript(() => {
        window.__vyxBenchLong = [];
        new PerformanceObserver((l) => window.__vyxBenchLong.push(...l.getEntries())).observe({ type: 'longtask' });
        // Each call on the test host's socket: when the page sent it and when the page's main
        // thread took up its answer.
        window.__vyxBenchCalls = [];
        const calls = new Map();
        const Socket = window.WebSocket;
        window.WebSocket = class extends Socket {
          constructor(...args) {
            super(...args);
            this.addEventListener('message', (m) => {
              const msg = JSON.parse(m.data);
              if (msg.kind === 'reply' && calls.has(msg.id)) calls.get(msg.id).answered = performance.now();
            });
          }
          send(text) {
            const msg = JSON.parse(text);
            const call = { cmd: msg.cmd, sent: performance.now() };
            calls.set(msg.id, call);
            window.__vyxBenchCalls.push(call);
            return super.send(text);
          }
        };
      });
    }
    const out = await fn(page);
    if (refused.length) throw new Error(`requests left the test host: ${refused.slice(0, 3).join(', ')}`);
    return out;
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

/**
 * A rAF-driven scroll of the grid at SPEED px/s for SCROLL_SECONDS; frame intervals, tile counts,
 * and the page's main-thread time meanwhile (its tasks, and of them script, layout and style, ms).
 * Frame intervals stay at the display's 16.7 ms while the main thread keeps up; its time tells two
 * builds apart even then.
 */
async function scrollRun(page, tileSelector, scroller = '[data-testid="grid"]', axis = 'scrollTop') {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  const run = await scrollFrames(page, tileSelector, scroller, axis);
  const after = await metrics();
  await cdp.detach();
  const spent = (k) => Math.round((after[k] - before[k]) * 1000);
  run.busy = { task: spent('TaskDuration'), script: spent('ScriptDuration'), layout: spent('LayoutDuration'), style: spent('RecalcStyleDuration') };
  return run;
}

/**
 * In the page: the scroller moved at `speed` px/s for `seconds` by requestAnimationFrame; the
 * frame intervals and the number of `sel` elements at each frame. Also the real window's start-up
 * script, as its source.
 */
function scrollInPage([seconds, speed, sel, scrollerSel, prop]) {
  return new Promise((resolve) => {
    const grid = document.querySelector(scrollerSel);
    const frames = [];
    const tiles = [];
    let start = null;
    let last = null;
    const step = (t) => {
      if (start === null) { start = t; last = t; }
      frames.push(t - last);
      last = t;
      tiles.push(document.querySelectorAll(sel).length);
      grid[prop] = ((t - start) / 1000) * speed;
      if (t - start < seconds * 1000) requestAnimationFrame(step);
      else resolve({ frames: frames.slice(1), tiles });
    };
    requestAnimationFrame(step);
  });
}

function scrollFrames(page, tileSelector, scroller, axis) {
  return page.evaluate(scrollInPage, [SCROLL_SECONDS, SPEED, tileSelector, scroller, axis]);
}

/**
 * Runs `fn` under the page's CPU profiler when profiling was asked for, and records a timeline
 * trace beside it (style, layout, paint and script of every frame): `file`.cpuprofile and
 * `file`.trace.json, the second opened by DevTools' Performance panel.
 */
async function profiled(page, file, fn) {
  if (!PROFILE_DIR) return fn();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8.execute'] },
  });
  try {
    return await fn();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    mkdirSync(PROFILE_DIR, { recursive: true });
    writeFileSync(join(PROFILE_DIR, `${file}.cpuprofile`), JSON.stringify(profile));
    const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    const { stream } = await done;
    let trace = '';
    for (;;) {
      const chunk = await cdp.send('IO.read', { handle: stream });
      trace += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
      if (chunk.eof) break;
    }
    await cdp.send('IO.close', { handle: stream });
    writeFileSync(join(PROFILE_DIR, `${file}.trace.json`), trace);
    await cdp.detach();
  }
}

/**
 * Runs `fn` and, when VYX_GRID_BENCH_LAYERS is set, prints the page's compositing layers after it:
 * how many, and those painted most often meanwhile with their element and why each is a layer.
 */
async function withLayerReport(page, name, fn) {
  if (!LAYERS) return fn();
  const cdp = await page.context().newCDPSession(page);
  let layers = [];
  cdp.on('LayerTree.layerTreeDidChange', (e) => { if (e.layers) layers = e.layers; });
  await cdp.send('DOM.enable');
  await cdp.send('DOM.getDocument', { depth: 0 });
  await cdp.send('LayerTree.enable');
  await page.waitForTimeout(300);
  const before = new Map(layers.map((l) => [l.layerId, l.paintCount ?? 0]));
  const out = await fn();
  await page.waitForTimeout(300);
  const painted = layers.map((l) => ({ ...l, painted: (l.paintCount ?? 0) - (before.get(l.layerId) ?? 0) })).sort((a, b) => b.painted - a.painted);
  console.error(`${name}: ${layers.length} layers, ${painted.filter((l) => l.painted > 0).length} painted during the run`);
  for (const l of painted.slice(0, 12)) {
    const { compositingReasons = [] } = await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId }).catch(() => ({}));
    let node = '';
    if (l.backendNodeId) {
      const d = await cdp.send('DOM.describeNode', { backendNodeId: l.backendNodeId }).catch(() => null);
      const attrs = d?.node?.attributes ?? [];
      const cls = attrs[attrs.indexOf('class') + 1] ?? '';
      node = d ? `${d.node.nodeName.toLowerCase()}${attrs.includes('data-testid') ? `[${attrs[attrs.indexOf('data-testid') + 1]}]` : ''} .${cls.split(' ').slice(0, 4).join('.')}` : '';
    }
    console.error(`  painted ${l.painted} ${Math.round(l.width)}x${Math.round(l.height)} ${l.drawsContent ? 'draws' : 'empty'} ${node} : ${compositingReasons.join(', ')}`);
  }
  await cdp.detach();
  return out;
}

const TILE = '[data-testid="tile"], [data-testid="tile-placeholder"]';
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] ?? 0; };
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const ms = (v) => `${v.toFixed(1)} ms`;

/**
 * Boot, scroll, jumps and heap of the interface on the prepared home. `images`: a tile counts as
 * loaded only once its thumbnail is in (the photo album; generated files have no pictures).
 */
/** Opens the interface and waits for its first loaded tile; the time taken. */
async function bootOnce(page, startUrl, loaded) {
  const t0 = Date.now();
  await page.goto(appUrl(startUrl, '/'));
  await page.waitForFunction((sel) => {
    if (document.querySelectorAll(sel).length === 0) return false;
    window.__vyxBenchLoaded ??= performance.now();
    return true;
  }, loaded, { timeout: 60000 });
  if (STAGES) console.error(`boot ${Date.now() - t0} ms: ${await bootStages(page)}`);
  return Date.now() - t0;
}

/**
 * Where a boot's time went, in the page's own clock (ms from the navigation's start): the page's
 * request and response, each script and stylesheet fetched (start-end), the start-up marks, the
 * long tasks, and the first loaded tile.
 */
function bootStages(page) {
  return page.evaluate(() => {
    const r = (v) => Math.round(v);
    const nav = performance.getEntriesByType('navigation')[0];
    const parts = [`page ${r(nav.requestStart)}-${r(nav.responseEnd)}`, `dom ${r(nav.domInteractive)}`];
    for (const e of performance.getEntriesByType('resource')) {
      if (/\.(js|css)$/.test(e.name)) parts.push(`${e.name.replace(/^.*\//, '').replace(/-[\w-]{8}\./, '.')} ${r(e.startTime)}-${r(e.responseEnd)}`);
    }
    for (const m of performance.getEntriesByType('mark')) parts.push(`${m.name} ${r(m.startTime)}`);
    const long = (window.__vyxBenchLong ?? []).map((e) => `${r(e.startTime)}+${r(e.duration)}`);
    parts.push(`long tasks ${long.join(' ') || 'none'}`, `loaded ${r(window.__vyxBenchLoaded)}`);
    const calls = (window.__vyxBenchCalls ?? []).filter((c) => c.sent <= window.__vyxBenchLoaded && !/^(record_startup_stage|plugin:)/.test(c.cmd));
    parts.push(`calls ${calls.map((c) => `${c.cmd} ${r(c.sent)}-${c.answered === undefined ? '?' : r(c.answered)}`).join(', ')}`);
    return parts.join('; ');
  });
}

/** The host's per-call lines of one boot, on stderr (VYX_CALL_TIMES=1). */
function printCalls(name, run, calls) {
  if (!process.env.VYX_CALL_TIMES) return;
  console.error(`calls of ${name}, boot ${run}:\n${calls.join('\n')}`);
  calls.length = 0;
}

async function measureApp(name, prepare, { jumps = true, images = false, setup, extra } = {}) {
  const loaded = images ? '[data-testid="tile-image"]' : '[data-testid="tile"]';
  // Boots before the measured one, each on a fresh host (a generated list needs no set-up).
  const boots = [];
  for (let k = 1; k < BOOTS && !setup; k++) {
    boots.push(await withHost(prepare, (startUrl, home, calls) => withPage(startUrl, async (page) => {
      const ms = await bootOnce(page, startUrl, loaded);
      printCalls(name, k, calls);
      return ms;
    })));
  }
  return withHost(prepare, (startUrl, home, calls) => withPage(startUrl, async (page) => {
    if (setup) await setup(page, startUrl, home);
    calls.length = 0;
    const tag = name.replace(/[^a-z0-9]+/gi, '-');
    // The origin is open before the measured boot, so that the profiler stays on one page: at a
    // path that answers without the page, which would otherwise boot once unmeasured.
    if (PROFILE_DIR && !setup) await page.goto(startUrl.replace(/\/__vyx\/.*$/, '') + '/__vyx/ctl/none');
    let last = 0;
    await profiled(page, `${tag}-boot`, async () => { last = await bootOnce(page, startUrl, loaded); });
    printCalls(name, boots.length + 1, calls);
    boots.push(last);
    const boot = pct(boots, 50);
    await page.waitForTimeout(1000);
    const files = await page.evaluate(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total ?? 0));
    const inView = await page.evaluate(() => {
      const g = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
      const all = [...document.querySelectorAll('[data-testid="tile"]')].map((e) => e.getBoundingClientRect());
      const top = all[0].top;
      const columns = all.filter((r) => Math.abs(r.top - top) < 1).length;
      return { columns, rows: Math.ceil(g.height / all[0].height) + 1 };
    });
    const run = await withLayerReport(page, name, () => profiled(page, `${tag}-scroll`, () => scrollRun(page, TILE)));
    const out = { name, files, boot, boots, inView, run, limit: (inView.rows + 8) * inView.columns };
    if (jumps) {
      const times = [];
      for (let k = 0; k < 10; k++) {
        const at = ((k * 7919) % 97) / 97;
        times.push(await page.evaluate(([f, needImage]) => new Promise((resolve) => {
          const grid = document.querySelector('[data-testid="grid"]');
          const started = performance.now();
          grid.scrollTop = f * (grid.scrollHeight - grid.clientHeight);
          const check = () => {
            const g = grid.getBoundingClientRect();
            const waiting = [...document.querySelectorAll('[data-testid="tile-placeholder"], [data-testid="tile"]')].some((e) => {
              const r = e.getBoundingClientRect();
              return r.bottom > g.top && r.top < g.bottom && (e.dataset.testid === 'tile-placeholder' || (needImage && !e.querySelector('[data-testid="tile-image"]')));
            });
            // The view must also be covered: until the grid follows the jump, its tiles are still
            // where the view was, and none of them is in view.
            const covered = [0.1, 0.5, 0.9].every((y) => document.elementFromPoint(g.left + 40, g.top + y * g.height)?.closest('[data-testid="tile"]'));
            if ((covered && !waiting) || performance.now() - started > 10000) resolve(performance.now() - started);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }), [at, images]));
      }
      out.jumps = times;
      // The whole list once, a screen at a time, then the heap.
      await page.evaluate(() => new Promise((resolve) => {
        const g = document.querySelector('[data-testid="grid"]');
        g.scrollTop = 0;
        const step = () => {
          if (g.scrollTop + g.clientHeight >= g.scrollHeight - 1) return resolve();
          g.scrollTop += g.clientHeight * 4;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }));
      await page.waitForTimeout(1000);
      out.heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : null);
    }
    if (extra) Object.assign(out, await extra(page));
    return out;
  }));
}

// ---- the filmstrip and the temporary modes -------------------------------------------------------

const FOCUSED = '[data-testid="tile"][data-active="true"]';
/** The grid again at its top with the first file focused, the content view taking the keys. */
async function gridAtTop(page) {
  await page.evaluate(() => {
    const config = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore');
    config.settings.grid.viewMode = 'grid';
  });
  await page.waitForSelector('[data-testid="grid"]');
  await page.evaluate(() => { document.querySelector('[data-testid="grid"]').scrollTop = 0; });
  await page.click('[data-testid="tile"][data-index="0"]');
  await page.waitForSelector(`${FOCUSED}[data-index="0"]`);
}
/** The filmstrip beside its preview, the strip below it; the first file focused. */
async function filmstrip(page) {
  await gridAtTop(page);
  await page.click('[data-testid="filmstrip-button"]');
  await page.waitForSelector('[data-testid="film-strip"][data-sideways="true"] [data-testid="tile"]');
  await page.waitForTimeout(500);
}

/**
 * Back from a temporary mode (related photos of a file half a screen down, "S"): from the click
 * to the frame that shows the list as it was, every tile in view a loaded one and the same file
 * focused (five times).
 */
async function backFromTemporaryMode(page) {
  await gridAtTop(page);
  const times = [];
  for (let k = 0; k < 5; k++) {
    await page.evaluate(() => { document.querySelector('[data-testid="grid"]').scrollTop = 2000; });
    await page.waitForTimeout(500);
    const index = await page.evaluate(() => {
      const g = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
      const t = [...document.querySelectorAll('[data-testid="tile"]')].find((e) => e.getBoundingClientRect().top > g.top + 100);
      return Number(t.dataset.index);
    });
    await page.click(`[data-testid="tile"][data-index="${index}"]`);
    await page.keyboard.press('s');
    await page.waitForSelector('[data-testid="content-back"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="content"]')?.dataset.ready === 'true');
    await page.waitForTimeout(500);
    times.push(await page.evaluate((focused) => new Promise((resolve) => {
      const t0 = performance.now();
      document.querySelector('[data-testid="content-back"]').click();
      const check = (t) => {
        const grid = document.querySelector('[data-testid="grid"]');
        const g = grid?.getBoundingClientRect();
        const done = grid && !document.querySelector('[data-testid="content-back"]') &&
          document.querySelector(`[data-testid="tile"][data-active="true"][data-index="${focused}"]`) &&
          ![...document.querySelectorAll('[data-testid="tile-placeholder"]')].some((e) => { const r = e.getBoundingClientRect(); return r.bottom > g.top && r.top < g.bottom; });
        if (done || performance.now() - t0 > 10000) resolve(t - t0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }), index));
  }
  return { back: times };
}

/** The strip scrolled sideways at SPEED for SCROLL_SECONDS over the whole list (as the grid is). */
async function filmstripScroll(page) {
  await filmstrip(page);
  return { strip: await scrollRun(page, TILE, '[data-testid="film-strip"]', 'scrollLeft') };
}

/**
 * → in the filmstrip with the next preview already decoded (each step waits 1 s before the next):
 * from the key to the frame whose preview shows the newly focused file (twenty steps).
 */
async function filmstripSteps(page) {
  // The preview shows the original, from the program's media server.
  allowMediaServer(page.context(), await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url')));
  await filmstrip(page);
  const times = [];
  for (let k = 0; k < 21; k++) {
    await page.waitForTimeout(1000);
    const t = await page.evaluate(() => new Promise((resolve) => {
      const front = () => document.querySelector('[data-testid="filmstrip-preview"] [data-testid="viewer-image"] img[data-front="true"]') ||
        document.querySelector('[data-testid="filmstrip-preview"] [data-testid="viewer-image"] img');
      const before = front()?.currentSrc;
      const from = Number(document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]').dataset.index);
      const t0 = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
      const check = (t) => {
        const tile = document.querySelector('[data-testid="film-strip"] [data-testid="tile"][data-active="true"]');
        const img = front();
        // The strip's tiles carry no names: the preview counts as shown once its front picture is
        // another one, fully decoded.
        const shown = tile && Number(tile.dataset.index) === from + 1 && img && img.complete && img.naturalWidth > 0 && img.currentSrc !== before;
        if (shown || performance.now() - t0 > 10000) resolve(t - t0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }));
    if (k > 0) times.push(t);  // the first step's neighbour was not waited for
  }
  return { steps: times };
}

// ---- the viewer window, select all and a tag ------------------------------------------------------

const TAGGED = 50000;
const TAG_ID = 900001;
/** The generated 100,000 files, the first 50,000 of them carrying one tag and the rest another. */
const bigLibrary = (dataDir, home) => {
  generatedLibrary(100000)(dataDir, home);
  execFileSync('sqlite3', [join(dataDir, 'libraries', 'default.db')], {
    input: `BEGIN; INSERT INTO atags (id, name, parent_id) VALUES (${TAG_ID}, 'Half', NULL), (${TAG_ID + 1}, 'Other half', NULL);
INSERT INTO afile_tags (file_id, tag_id) SELECT id, ${TAG_ID} FROM afiles ORDER BY id LIMIT ${TAGGED};
INSERT INTO afile_tags (file_id, tag_id) SELECT id, ${TAG_ID + 1} FROM afiles ORDER BY id LIMIT -1 OFFSET ${TAGGED};
UPDATE afiles SET has_tags = 1 WHERE id IN (SELECT file_id FROM afile_tags); COMMIT;`,
  });
};

/** The grid scrolled to the file at `index`, which is then clicked (focused). */
async function focusIndex(page, index) {
  await gridAtTop(page);
  await page.evaluate((i) => {
    const tiles = [...document.querySelectorAll('[data-testid="tile"]')].map((e) => e.getBoundingClientRect());
    const columns = tiles.filter((r) => Math.abs(r.top - tiles[0].top) < 1).length;
    document.querySelector('[data-testid="grid"]').scrollTop = Math.floor(i / columns) * tiles[0].height - 200;
  }, index);
  await page.waitForSelector(`[data-testid="tile"][data-index="${index}"]`, { timeout: 30000 });
  await page.click(`[data-testid="tile"][data-index="${index}"]`);
  await page.waitForSelector(`${FOCUSED}[data-index="${index}"]`);
}

/**
 * Ctrl+Enter on the focused file at `index`: from the key (on the machine's one clock) to the
 * viewer window showing that file, and with `painted` to its picture decoded in the left pane.
 * A popup that is not in front gets no animation frames in headless Chromium: the viewer is
 * polled every 4 ms instead. Answers the time and the viewer page.
 */
async function openViewer(page, index, painted) {
  await page.evaluate(() => {
    window.__viewerKey = undefined;
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.ctrlKey) window.__viewerKey ??= performance.timeOrigin + performance.now();
    }, true);
  });
  const [viewer] = await Promise.all([page.context().waitForEvent('page', { timeout: 60000 }), page.keyboard.press('Control+Enter')]);
  const shown = await (await viewer.waitForFunction(([i, p]) => {
    const pane = document.querySelector('[data-testid="viewer-pane-left"]');
    if (Number(pane?.dataset.fileIndex) !== i) return false;
    const img = pane.querySelector('[data-testid="viewer-image-current"]');
    if (p && !(img && img.complete && img.naturalWidth > 0 && img.dataset.fileId === pane.dataset.fileId)) return false;
    return performance.timeOrigin + performance.now();
  }, [index, painted], { timeout: 60000, polling: 4 })).jsonValue();
  return { ms: shown - (await page.evaluate(() => window.__viewerKey)), viewer };
}

/**
 * → in the viewer `count` times, each next file decoded ahead first: from the key to the first
 * frame in which the next file's picture is the decoded one in the left pane. Answers the times
 * and the pictures' URLs in the order shown.
 */
async function viewerSteps(viewer, count) {
  await viewer.bringToFront();
  const times = [];
  const urls = [];
  for (let k = 0; k < count; k++) {
    await viewer.waitForFunction(() => Number(document.querySelector('[data-testid="viewer-pane-left"] [data-testid="media-viewer"]')?.dataset.decoded) >= 2,
      null, { timeout: 5000, polling: 50 }).catch(() => undefined);
    const step = await viewer.evaluate(() => new Promise((resolve) => {
      const pane = () => document.querySelector('[data-testid="viewer-pane-left"]');
      const from = pane().dataset.fileId;
      const t0 = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
      const check = () => {
        const id = pane().dataset.fileId;
        const img = pane().querySelector('[data-testid="viewer-image-current"]');
        if (id !== from && img?.dataset.fileId === id && img.complete && img.naturalWidth > 0) return resolve({ ms: performance.now() - t0, url: img.currentSrc });
        if (performance.now() - t0 > 10000) return resolve({ ms: NaN, url: '' });
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }));
    times.push(step.ms);
    urls.push(step.url);
  }
  return { times, urls };
}

/**
 * The viewer's floor: a plain page of two <img> switching from one decoded picture to the next
 * already decoded one, the same URLs in the same order; from the switch to the first frame that
 * shows the new one.
 */
async function plainSwitches(context, urls) {
  const plain = await context.newPage();
  try {
    await plain.setContent('<body style="margin:0;background:#000"><img id="a" style="position:fixed;inset:0;width:100%;height:100%;object-fit:contain"><img id="b" style="position:fixed;inset:0;width:100%;height:100%;object-fit:contain;visibility:hidden"></body>');
    return await plain.evaluate((list) => (async () => {
      const imgs = [document.getElementById('a'), document.getElementById('b')];
      imgs[0].src = list[0];
      await imgs[0].decode();
      const times = [];
      for (let k = 1; k < list.length; k++) {
        const [front, back] = k % 2 ? imgs : [imgs[1], imgs[0]];
        back.src = list[k];
        await back.decode().catch(() => undefined);
        await new Promise((r) => setTimeout(r, 50));
        times.push(await new Promise((resolve) => {
          const t0 = performance.now();
          back.style.visibility = 'visible';
          front.style.visibility = 'hidden';
          const check = () => (back.complete && back.naturalWidth > 0 ? resolve(performance.now() - t0) : requestAnimationFrame(check));
          requestAnimationFrame(check);
        }));
      }
      return times;
    })(), urls);
  } finally {
    await plain.close();
  }
}

/** Ctrl+A on the whole list: from the key to the first frame showing the selection's count (five times). */
async function selectAll(page, files) {
  await gridAtTop(page);
  const shown = files.toLocaleString('en');
  const times = [];
  for (let k = 0; k < 5; k++) {
    await page.evaluate((text) => {
      window.__selectAll = new Promise((resolve) => {
        let t0 = null;
        const key = (e) => {
          if (e.key !== 'a' && e.key !== 'A') return;
          t0 = performance.now();
          window.removeEventListener('keydown', key, true);
        };
        window.addEventListener('keydown', key, true);
        const check = () => {
          if (t0 !== null && document.querySelector('[data-testid="selection-count"]')?.textContent.includes(text)) return resolve(performance.now() - t0);
          if (t0 !== null && performance.now() - t0 > 10000) return resolve(NaN);
          requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
    }, shown);
    await page.keyboard.press('Control+A');
    times.push(await page.evaluate(() => window.__selectAll));
    await page.keyboard.press('Control+D');
    await page.waitForFunction((text) => !document.querySelector('[data-testid="selection-count"]')?.textContent.includes(text), shown, { timeout: 10000 });
    await page.waitForTimeout(300);
  }
  return times;
}

/**
 * A tag on 50,000 files: in the tags view, its row clicked (after the other tag's, which holds
 * the other 50,000), to the first frame with a loaded tile of its list drawn anew (five times).
 */
async function tagView(page) {
  await page.click('[data-testid="rail-4"]');
  await page.waitForSelector(`[data-testid="tag-row-${TAG_ID}"]`, { timeout: 30000 });
  const times = [];
  for (let k = 0; k < 6; k++) {
    const id = k % 2 ? TAG_ID : TAG_ID + 1;
    await page.waitForTimeout(1000);
    await page.evaluate(() => {
      window.__tagShown = new Promise((resolve) => {
        let t0 = null;
        let drawnAnew = false;
        document.addEventListener('click', () => (t0 ??= performance.now()), { capture: true, once: true });
        const check = () => {
          const content = document.querySelector('[data-testid="content"]');
          if (t0 !== null && content?.dataset.ready !== 'true') drawnAnew = true;
          if (drawnAnew && content?.dataset.ready === 'true' && document.querySelector('[data-testid="tile"]')) return resolve(performance.now() - t0);
          if (t0 !== null && performance.now() - t0 > 20000) return resolve(NaN);
          requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
    });
    await page.click(`[data-testid="tag-row-${id}"]`);
    const t = await page.evaluate(() => window.__tagShown);
    if (k > 0) times.push(t);  // the first click only leaves the list of no tag
  }
  return times;
}

/** The viewer on file 50,000, select all and the tag, on the 100,000 files. */
async function bigViewerSelectionTag(page) {
  await focusIndex(page, 49999);
  const { ms: viewerOpen, viewer } = await openViewer(page, 49999, false);
  await viewer.close();
  await page.bringToFront();
  const files = await page.evaluate(() => Number(document.querySelector('[data-testid="content"]').dataset.total));
  return { viewerOpen, selectAll: await selectAll(page, files), tag: await tagView(page) };
}

/** The viewer on file 2,500 of the album, to its picture; then → through 50 files beside the plain page. */
async function albumViewer(page) {
  allowMediaServer(page.context(), await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url')));
  await focusIndex(page, ALBUM_PHOTOS / 2 - 1);
  const { ms: viewerOpen, viewer } = await openViewer(page, ALBUM_PHOTOS / 2 - 1, true);
  const { times, urls } = await viewerSteps(viewer, 50);
  await viewer.close();
  const floor = await plainSwitches(page.context(), urls);
  await page.bringToFront();
  return { viewerOpen, viewerSteps: times, viewerFloor: floor };
}

// ---- the real WebKitGTK window ----------------------------------------------------------------------

/**
 * The start-up script of the program: once the grid shows its tiles, the 10 s scroll of the grid,
 * then the plain page put in the window's document and the same scroll over it; each run's frame
 * intervals and tile counts printed as one line "grid-bench-<name> {...}", then "grid-bench-done".
 */
const webkitScript = (plain) => `(() => {
  const ipc = window.__VYX_IPC__;
  if (!ipc || (ipc.label && ipc.label !== 'main') || window.__benchStarted) return;
  window.__benchStarted = true;
  const scroll = ${scrollInPage.toString()};
  const go = async () => {
    if (document.querySelectorAll('[data-testid="tile"]').length < 6) return setTimeout(go, 200);
    await new Promise((r) => setTimeout(r, 2000));
    console.log('grid-bench-app ' + JSON.stringify(await scroll([${SCROLL_SECONDS}, ${SPEED}, ${JSON.stringify(TILE)}, '[data-testid="grid"]', 'scrollTop'])));
    document.documentElement.innerHTML = ${JSON.stringify(plain)};
    await new Promise((r) => setTimeout(r, 1000));
    console.log('grid-bench-plain ' + JSON.stringify(await scroll([${SCROLL_SECONDS}, ${SPEED}, '.t', '#g', 'scrollTop'])));
    console.log('grid-bench-done');
  };
  setTimeout(go, 300);
})();`;

/** The program under Xvfb (1280 × 800) on a home holding the 100,000 files; the two runs' frame intervals. */
async function measureWebKit() {
  if (!existsSync(join(build, 'vyx'))) return null;
  const { home, env, dataDir } = benchHome();
  try {
    generatedLibrary(100000)(dataDir, home);
    writeFileSync(join(home, 'bench.js'), webkitScript(plainPage()));
    env.VYX_TEST_SCRIPT = join(home, 'bench.js');
    const child = spawn('bash', [join(root, 'tests/xvfb_run.sh'), '-s', '-screen 0 1280x800x24', join(build, 'vyx')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const ended = new Promise((resolve) => child.on('exit', resolve));
    const done = await Promise.race([
      new Promise((resolve) => { const t = setInterval(() => { if (out.includes('grid-bench-done')) { clearInterval(t); resolve(true); } }, 200); }),
      ended.then(() => false),
      new Promise((resolve) => setTimeout(() => resolve(false), 180000)),
    ]);
    child.kill('SIGTERM');
    await ended;
    if (!done) throw new Error(`the WebKitGTK window gave no figures: ${out.slice(-2000)}`);
    const run = (name) => JSON.parse(new RegExp(`grid-bench-${name} (\\{[^\\n]*\\})`).exec(out)[1]);
    return { app: { name: 'WebKitGTK window, 100,000 files', run: run('app') }, plain: { name: 'WebKitGTK window, plain page', run: run('plain') } };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

async function measurePlain() {
  return withPage(null, async (page) => {
    await page.setContent(plainPage());
    const run = await withLayerReport(page, 'plain page', () => profiled(page, 'plain-scroll', () => scrollRun(page, '.t')));
    return { name: 'plain page (floor)', run };
  });
}

// The album of real photos, added and indexed through the host before the measured boot.
const photoAlbum = photoAlbumHome(ALBUM_PHOTOS);

// Added and queued as the album list does; the page waits for the scan's end.
async function indexPhotoAlbum(page, startUrl, home) {
  await page.goto(appUrl(startUrl, '/'));
  await page.waitForSelector('[data-testid="welcome-page"]', { timeout: 60000 });
  await addAndIndexAlbum(page, join(home, 'Photos'));
  await page.waitForTimeout(1000);
}

const bigExtra = async (page) => ({ ...(await backFromTemporaryMode(page)), ...(await filmstripScroll(page)), ...(await bigViewerSelectionTag(page)) });
const big = ONLY.has('big') ? await measureApp('100,000 files', bigLibrary, { extra: bigExtra }) : null;
const small = ONLY.has('small') ? await measureApp('1,000 files', generatedLibrary(1000), { jumps: false }) : null;
const album = ONLY.has('album') ? await measureApp(`${ALBUM_PHOTOS.toLocaleString('en')}-photo album`, photoAlbum, { images: true, setup: indexPhotoAlbum, extra: async (page) => ({ ...(await filmstripSteps(page)), ...(await albumViewer(page)) }) }) : null;
const plain = ONLY.has('plain') ? await measurePlain() : null;
const webkit = ONLY.has('webkit') ? await measureWebKit() : null;

const row = (r, extra = '') => {
  const f = r.run.frames;
  return `| ${r.name} | ${ms(pct(f, 50))} | ${ms(pct(f, 95))} | ${ms(pct(f, 99))} | ${ms(Math.max(...f))} | ${f.filter((x) => x > 50).length} | ${Math.max(...r.run.tiles)} / ${mean(r.run.tiles).toFixed(0)} | ${extra} |`;
};
const busyNote = (r) => {
  const b = r.run.busy;
  return `main thread ${b.task} ms in the scroll (script ${b.script}, layout ${b.layout}, style ${b.style})`;
};
const bootNote = (r) => (r.boots.length > 1 ? `boot to first row median ${r.boot} ms (${r.boots.join(', ')})` : `boot to first row ${r.boot} ms`);
const appNotes = (r) => [`${r.files} listed`, `limit ${r.limit}`, bootNote(r), busyNote(r),
  r.jumps ? `jumps to loaded median ${ms(pct(r.jumps, 50))}, max ${ms(Math.max(...r.jumps))}` : null,
  r.heap ? `heap ${(r.heap / 1048576).toFixed(1)} MiB` : null].filter(Boolean).join('; ');
console.log('| list | frame median | p95 | p99 | max | frames > 50 ms | tiles in page max / mean | notes |');
console.log('|---|---|---|---|---|---|---|---|');
for (const r of [big, small, album]) if (r) console.log(row(r, appNotes(r)));
if (big?.strip) console.log(row({ name: `${big.name}, the filmstrip's strip sideways`, run: big.strip }, busyNote({ run: big.strip })));
if (plain) console.log(row(plain, `static tiles, no framework; ${busyNote(plain)}`));
if (webkit) {
  console.log(row(webkit.app, 'the same scroll in the real window, frame intervals from its start-up script'));
  console.log(row(webkit.plain, 'the plain page in that same window'));
}
const floor95 = plain ? pct(plain.run.frames, 95) : 16.7;
const smooth = (r) => { const p95 = pct(r.run.frames, 95); return p95 <= 1.5 * floor95 && p95 <= 33 && Math.max(...r.run.frames) <= 100; };
const met = (ok) => (ok ? 'met' : 'MISSED');
const apps = [big, small, album].filter(Boolean);
const goals = [`tiles ≤ limit ${met(apps.every((r) => Math.max(...r.run.tiles) <= r.limit))}`];
if (big || album) {
  goals.push(`p95 ≤ 1.5 × floor and ≤ 33 ms, no frame over 100 ms: ${[big, album].filter(Boolean).map((r) => `${r.name} ${met(smooth(r))}`).join(', ')}`);
}
if (big) goals.push(`jump median ≤ 500 ms ${met(pct(big.jumps, 50) <= 500)}`, `boot ≤ 1.5 s ${met(big.boot <= 1500)}`);
if (big?.strip) goals.push(`filmstrip scroll p95 ${ms(pct(big.strip.frames, 95))} ≤ 1.5 × floor ${met(pct(big.strip.frames, 95) <= 1.5 * floor95)}`);
if (big?.back) goals.push(`Back from a temporary mode to the list painted p95 ${ms(pct(big.back, 95))} (${big.back.map((x) => x.toFixed(0)).join(', ')}) ≤ 100 ms ${met(pct(big.back, 95) <= 100)}`);
if (album?.steps) goals.push(`→ in the filmstrip, next preview cached, key to painted p95 ${ms(pct(album.steps, 95))} (median ${ms(pct(album.steps, 50))}) ≤ 100 ms ${met(pct(album.steps, 95) <= 100)}`);
if (big?.viewerOpen !== undefined) goals.push(`viewer: Ctrl+Enter on file 50,000 to the window showing it ${ms(big.viewerOpen)} (no picture: the generated files are not on disk)`);
if (album?.viewerOpen !== undefined) {
  const p95 = pct(album.viewerSteps, 95);
  const floorSteps = pct(album.viewerFloor, 95);
  goals.push(`viewer: Ctrl+Enter on file 2,500 of the album to its picture painted ${ms(album.viewerOpen)}`,
    `viewer → through 50 files, next decoded ahead, p95 ${ms(p95)} (median ${ms(pct(album.viewerSteps, 50))}) beside the plain page's switch p95 ${ms(floorSteps)}: ` +
    `≤ 100 ms and ≤ 1.5 × ${met(p95 <= 100 && p95 <= 1.5 * floorSteps)} (${(p95 / floorSteps).toFixed(2)}x)`);
}
if (big?.selectAll) goals.push(`select all at 100,000 to the shown count median ${ms(pct(big.selectAll, 50))} (${big.selectAll.map((x) => x.toFixed(0)).join(', ')}) ≤ 300 ms ${met(pct(big.selectAll, 50) <= 300)}`);
if (big?.tag) {
  const t = pct(big.tag, 50);
  goals.push(`a tag on 50,000 files to the first loaded row median ${ms(t)} (${big.tag.map((x) => x.toFixed(0)).join(', ')}) ≤ 1.5 × the all-files boot ${big.boot} ms ${met(t <= 1.5 * big.boot)} (${(t / big.boot).toFixed(2)}x)`);
}
if (webkit) {
  const a = pct(webkit.app.run.frames, 95);
  const f = pct(webkit.plain.run.frames, 95);
  goals.push(`WebKitGTK window scroll p95 ${ms(a)} ≤ 1.5 × its plain page ${ms(f)} ${met(a <= 1.5 * f)} (${(a / f).toFixed(2)}x; Chromium ${big ? ms(pct(big.run.frames, 95)) : '-'} beside its plain page ${plain ? ms(floor95) : '-'})`);
}
console.log(`targets: ${goals.join('; ')}`);
