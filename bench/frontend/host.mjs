// What the front-end benchmarks share: the loopback test host started on a temporary home, and
// the query benchmark's generated libraries copied in as that home's library.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { keepToOrigin } from '../../tests/e2e/guard.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '../..');
export const build = process.env.VYX_BUILD_DIR || join(root, 'build');

/** Ends the process when one of the programs the benchmark needs is not built. */
export function requireBuilt(name, bins) {
  for (const bin of bins) {
    if (!existsSync(join(build, bin))) {
      console.error(`${name}: ${join(build, bin)} is missing: build it first`);
      process.exit(1);
    }
  }
}

/**
 * A temporary home for the program: its folder, the environment that points the program's XDG
 * folders into it, and the program's data folder (with its libraries folder) there.
 */
export function benchHome() {
  const home = mkdtempSync(join(tmpdir(), 'vyx-bench-home-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), XDG_CONFIG_HOME: join(home, '.config') };
  const dataDir = join(env.XDG_DATA_HOME, 'com.vorenta.vyx');
  mkdirSync(join(dataDir, 'libraries'), { recursive: true });
  mkdirSync(env.XDG_CACHE_HOME, { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  return { home, env, dataDir };
}

/** The test host on a temporary home; `prepare(dataDir)` fills the home before it starts. */
export async function withHost(prepare, fn) {
  const { home, env, dataDir } = benchHome();
  prepare(dataDir, home);
  const host = spawn(join(build, 'vyx_test_host'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  const calls = [];
  host.stderr.on('data', (d) => {
    err = (err + d).slice(-4000);
    if (process.env.VYX_CALL_TIMES) calls.push(...String(d).split('\n').filter((l) => l.startsWith('[call] ')));
  });
  try {
    const startUrl = await new Promise((resolve, reject) => {
      let out = '';
      host.stdout.on('data', (d) => {
        out += d;
        const m = /VYX_TEST_HOST_READY (\S+)/.exec(out);
        if (m) resolve(m[1]);
      });
      host.on('exit', (code) => reject(new Error(`the test host ended (${code}): ${err}`)));
    });
    return await fn(startUrl, home, calls);
  } finally {
    host.kill('SIGTERM');
    await new Promise((r) => (host.exitCode !== null ? r() : host.on('exit', r)));
    rmSync(home, { recursive: true, force: true });
  }
}

/** A generated library of `files` files as the home's default library. */
export const generatedLibrary = (files) => (dataDir) => {
  const db = execFileSync(join(build, 'bench/frontend/grid_bench_library'), [String(files)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] })
    .trim().split('\n').pop();  // the path is the last line; a first run also reports the schema's creation
  copyFileSync(db, join(dataDir, 'libraries', 'default.db'));
};


/**
 * A home's folder "Photos" of `count` real photos: the main-road fixture pictures copied into
 * folders of 250 ("day-00" …) as IMG_00001.jpg …, for a benchmark to add and index.
 */
export const photoAlbumHome = (count) => (_dataDir, home) => {
  const fixture = join(home, 'fixture');
  execFileSync(join(root, 'tests/fixtures/make_main_road.sh'), [fixture], { stdio: ['ignore', 'ignore', 'inherit'] });
  const pictures = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      if (e.isDirectory()) walk(join(d, e.name));
      else if (/^p\d+\.(jpg|png)$/.test(e.name)) pictures.push(join(d, e.name));
    }
  };
  walk(fixture);
  pictures.sort();
  const album = join(home, 'Photos');
  for (let i = 0; i < count; i++) {
    const from = pictures[i % pictures.length];
    const folder = join(album, `day-${String(Math.floor(i / 250)).padStart(2, '0')}`);
    if (i % 250 === 0) mkdirSync(folder, { recursive: true });
    copyFileSync(from, join(folder, `IMG_${String(i + 1).padStart(5, '0')}${from.slice(from.lastIndexOf('.'))}`));
  }
  rmSync(fixture, { recursive: true, force: true });
};

/** Adds the folder as an album and queues its scan as the album list does; resolves at the scan's end. */
export const addAndIndexAlbum = (page, folderPath) => page.evaluate((path) => new Promise((resolve, reject) => {
  const ipc = window.__VYX_IPC__;
  ipc.listen('index_finished', () => resolve());
  ipc.invoke('add_album', { folderPath: path, name: 'Photos', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] }).then((a) => {
    const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
    Object.assign(library.album, { id: a.id, selected: true, folderPath: '', folderId: null });
    library.index.albumQueue.push(a.id);
    library.index.status = 1;
    return ipc.emit('albums-refreshed', { albums: [] });
  }).catch(reject);
}), folderPath);

/**
 * Chromium on the host's page at 1280 × 800, kept to the host's origin, once the page has its
 * bridge; `fn(page, context)` runs with it and the browser closes after.
 */
export async function withPage(startUrl, fn) {
  const { chromium } = createRequire(join(root, 'src-vite/package.json'))('playwright-core');
  const browser = await chromium.launch({
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await keepToOrigin(context, new URL(startUrl).origin, []);
    const page = await context.newPage();
    await page.goto(startUrl + '&path=' + encodeURIComponent('/'));
    await page.waitForFunction(() => !!window.__VYX_IPC__);
    return await fn(page, context);
  } finally {
    await browser.close();
  }
}

/** withPage once the first tiles of the all-files list are in. */
export const withBootedPage = (startUrl, fn) => withPage(startUrl, async (page, context) => {
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 5, null, { timeout: 120000 });
  return fn(page, context);
});

/** The p-th percentile of `xs` (nearest rank; NaN for none). */
export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};

/**
 * The page's frame intervals for `seconds` while `drive(until)` works the input (it runs until
 * Date.now() passes `until`); the first two frames are left out.
 */
export async function frameIntervals(page, seconds, drive) {
  const collect = page.evaluate((s) => new Promise((resolve) => {
    const out = [];
    let last = performance.now();
    const end = last + s * 1000;
    const tick = (now) => {
      out.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else resolve(out.slice(2));
    };
    requestAnimationFrame(tick);
  }), seconds);
  await drive(Date.now() + seconds * 1000);
  return collect;
}

/** The frame intervals while the mouse, pressed at (x, y), moves through `path(i)` (the i-th point, [x, y]). */
export const dragFrames = (page, x, y, path, seconds) => frameIntervals(page, seconds, async (until) => {
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 0; Date.now() < until; i++) await page.mouse.move(...path(i), { steps: 1 });
  await page.mouse.up();
});
