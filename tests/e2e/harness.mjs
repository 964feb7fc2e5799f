// The end-to-end harness: Debian's chromium driven by playwright-core against the loopback test
// host that tests/e2e/run started. A spec file calls test(name, fn) for each case and ends with
// `await run()`; the runner adds up the "N passed, N failed" lines of all specs.
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { installMockBridge } from './mock/bridge.mjs';
import { allowMediaServer, keepToOrigin } from './guard.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../src-vite/package.json'));
const { chromium } = require('playwright-core');

export const startUrl = process.env.VYX_E2E_START_URL;
export const origin = process.env.VYX_E2E_ORIGIN;
if (!startUrl || !origin) throw new Error('run the specs through tests/e2e/run');

// Without the background-networking flags chromium tries to reach outside hosts.
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const cases = [];
// Requests the guard below refused, for specs that must show none left the test host.
const refused = [];
export const refusedRequests = () => [...refused];
export function test(name, fn) { cases.push({ name, fn }); }

export function assert(cond, message) { if (!cond) throw new Error(message || 'assertion failed'); }
export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message || 'not equal'}: got ${a}, expected ${e}`);
}

// One browser per test file, started by its first case (and again if it went away): a start
// and stop of chromium cost more than many a case. Each case gets a context of its own, which
// shares no cookies, storage or cache with another, as a fresh profile would; the page is opened
// through the start URL (session cookie).
let browser = null;
async function sharedBrowser() {
  if (!browser || !browser.isConnected()) {
    browser = await chromium.launch({
      executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium',
      args: chromiumArgs,
      headless: true,
    });
  }
  return browser;
}

export async function withBrowser(fn) {
  const context = await (await sharedBrowser()).newContext();
  try {
    await keepToOrigin(context, origin, refused);
    return await fn(context);
  } finally {
    await context.close();
  }
}

export async function openApp(context, path = '/') {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(startUrl + '&path=' + encodeURIComponent(path));
  await page.waitForFunction(() => !!window.__VYX_IPC__);
  // The originals the viewer shows come from the program's media server.
  const media = await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url')).catch(() => null);
  if (typeof media === 'string' && media) allowMediaServer(context, media);
  return page;
}

/**
 * Starts another test host on `home` (with `env` added, as a time zone) and answers its start
 * URL, its origin and a stop function.
 */
export async function startHost(home, env = {}) {
  const bin = join(process.env.VYX_BUILD_DIR || join(here, '../../build'), 'vyx_test_host');
  mkdirSync(join(home, '.local/share'), { recursive: true });
  const childEnv = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), XDG_CONFIG_HOME: join(home, '.config'), ...env };
  const child = spawn(bin, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the second test host did not start')), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /VYX_TEST_HOST_READY (\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('the second test host ended')); });
  });
  return { url, origin: url.split('/__vyx/')[0], stop: () => child.kill(), child };
}

/**
 * A copy of this host's home opened by a second test host, as a restart of the program would
 * find it: answers what `get_current_library_state` reads there.
 */
export async function libraryStateAfterRestart(context, copy) {
  cpSync(process.env.HOME, copy, { recursive: true });
  const second = await startHost(copy);
  try {
    return await onHostPage(context.browser(), second, [], (page) => page.evaluate(() => window.__VYX_IPC__.invoke('get_current_library_state')));
  } finally {
    second.stop();
  }
}

/**
 * Runs `fn(page, context)` on the main page of another test host (from startHost), in a browser
 * context of its own that reaches only that host; requests elsewhere are added to `refused`.
 */
export async function onHostPage(browser, host, refused, fn) {
  const context = await browser.newContext();
  try {
    await keepToOrigin(context, host.origin, refused);
    const page = await context.newPage();
    await page.goto(host.url + '&path=' + encodeURIComponent('/'));
    await page.waitForFunction(() => !!window.__VYX_IPC__);
    return await fn(page, context);
  } finally {
    await context.close();
  }
}

// ---- mock mode: the built interface against a mock back end ---------------------------------
// The page is served from src-vite/dist on a loopback address that nothing listens on (every
// request is answered by the route below), with the mock bridge of mock/bridge.mjs injected.
export const MOCK_ORIGIN = 'http://127.0.0.1:9';
const dist = join(here, '../../src-vite/dist');
// A 2 x 2 grey PNG for thumbnail and preview URLs.
const GREY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAADklEQVR4nGNoAAMGCAUAKg4GARWeQtcAAAAASUVORK5CYII=', 'base64');

export async function openMockApp(context, setup = {}) {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('src-vite/dist is missing: build the front end first');
  await context.route(MOCK_ORIGIN + '/**', (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    if (path.startsWith('/__thumb/') || path.startsWith('/__preview/') || path.startsWith('/__media/')) {
      return route.fulfill({ status: 200, contentType: 'image/png', body: GREY_PNG });
    }
    if (path.startsWith('/__')) return route.fulfill({ status: 404, body: '' });
    const file = join(dist, path);
    if (file.startsWith(dist) && existsSync(file) && statSync(file).isFile()) return route.fulfill({ path: file });
    return route.fulfill({ path: join(dist, 'index.html') });  // the interface's own routes
  });
  await context.addInitScript(installMockBridge, { origin: MOCK_ORIGIN, ...setup });
  const page = context.pages()[0] || await context.newPage();
  await page.setViewportSize({ width: setup.width || 1200, height: setup.height || 800 });
  await page.goto(MOCK_ORIGIN + (setup.path || '/'));
  return page;
}

// ---- the real back end: its stores, commands and library file -----------------------------
/** Runs `fn` (a function body) with the named store of the page's interface. */
export const pinia = (page, store, fn) => page.evaluate(([s, f]) => {
  const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  return new Function('store', f)(p._s.get(s));
}, [store, fn]);
export const ipc = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__VYX_IPC__.invoke(c, a), [cmd, args]);
/** One query on a library file, read only. */
export const sql = (db, query) => execFileSync('sqlite3', ['-readonly', db, query], { encoding: 'utf8' }).trim();

/**
 * Adds the folder as an album and scans it, as the album list does after adding one: the album
 * is selected and announced, and its scan queued. `window.__scanFinished` turns true at its end.
 */
export async function addAndScanAlbum(page, folderPath, name) {
  const album = await ipc(page, 'add_album', { folderPath, name, description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] });
  await page.evaluate((id) => {
    window.__scanFinished = false;
    window.__VYX_IPC__.listen('index_finished', () => (window.__scanFinished = true));
    const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
    Object.assign(library.album, { id, selected: true, folderPath: '', folderId: null });
    library.index.albumQueue.push(id);
    library.index.status = 1;
    return window.__VYX_IPC__.emit('albums-refreshed', { albums: [] });
  }, album.id);
  return album;
}

/** Waits until `cond()` holds, polling every 100 ms for at most `ms`. */
export async function until(cond, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
}

/** The names the grid shows once its total and its tiles are `n`, in grid order. */
export async function listed(page, n, timeout = 30000) {
  await page.waitForFunction((k) => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === k &&
    document.querySelectorAll('[data-testid="tile"]').length === k, n, { timeout });
  return page.$$eval('[data-testid="tile"]', (tiles) => tiles.map((t) => t.querySelector('p')?.textContent.trim()));
}

/** Keeps a screenshot under VYX_E2E_ARTIFACTS (default build/e2e-artifacts). */
export async function keepScreenshot(page, name) {
  const dir = process.env.VYX_E2E_ARTIFACTS || join(here, '../../build/e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
  return join(dir, `${name}.png`);
}

export async function run() {
  let passed = 0, failed = 0;
  for (const c of cases) {
    const started = Date.now();
    try {
      await c.fn();
      passed++;
      console.log(`ok   ${c.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  if (browser) await browser.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}
