// How fast the content view moves, copies and trashes many files: the built interface in Chromium
// at 1280 × 800 with its real back end (the loopback test host) over one album folder of small
// JPEGs (10,000; VYX_BENCH_FILES to choose). Through the interface: select all, "Move to
// folder..." into a folder of the album, select all there and "Copy to folder..." back, then
// select all and Del to the home's trash; each timed from the menu choice to the last file on
// disk and the toast. Beside them the same work from a shell: `mv` and `cp -a` one process per
// file, 8 at a time (the interface's parallelism), `gio trash` in calls of 1,000 paths, and one
// `mv` of all files as the floor. The grid's frame intervals are sampled while the interface works.
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync, execSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { keepToOrigin } from '../../tests/e2e/guard.mjs';
import { addAndIndexAlbum, requireBuilt, root, withHost } from './host.mjs';

const require = createRequire(join(root, 'src-vite/package.json'));
const { chromium } = require('playwright-core');
const FILES = Number(process.env.VYX_BENCH_FILES) || 10000;

requireBuilt('file_actions', ['vyx_test_host']);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};
const count = (dir) => readdirSync(dir).filter((n) => n.endsWith('.jpg')).length;

/** `n` small JPEGs in `dir`: one made by ImageMagick, the rest copies of it under their own names. */
function fill(dir, n) {
  mkdirSync(dir, { recursive: true });
  const first = join(dir, 'IMG_00001.jpg');
  execFileSync('convert', ['-size', '64x48', 'plasma:fractal', '-seed', '3', first]);
  for (let i = 2; i <= n; i++) copyFileSync(first, join(dir, `IMG_${String(i).padStart(5, '0')}.jpg`));
}

const seconds = (t0) => (Date.now() - t0) / 1000;
const shell = (cmd) => {
  const t0 = Date.now();
  execSync(cmd, { stdio: ['ignore', 'ignore', 'inherit'], shell: '/bin/bash' });
  return seconds(t0);
};

/** The shell's side on a fresh copy of the files. */
function baselines(work) {
  const src = join(work, 'src');
  const dst = join(work, 'dst');
  const reset = () => {
    rmSync(work, { recursive: true, force: true });
    fill(src, FILES);
    mkdirSync(dst, { recursive: true });
  };
  reset();
  const mv = shell(`cd '${src}' && ls | xargs -P8 -I{} mv {} '${dst}/'`);
  const cp = shell(`cd '${dst}' && ls | xargs -P8 -I{} cp -a {} '${src}/'`);
  const trash = shell(`cd '${src}' && ls | sed "s|^|$PWD/|" | xargs -n1000 gio trash`);
  reset();
  const floor = shell(`cd '${src}' && mv -t '${dst}' -- *.jpg`);
  rmSync(work, { recursive: true, force: true });
  return { mv, cp, trash, floor };
}

async function sampleFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__sampling) requestAnimationFrame(tick);
    };
    window.__sampling = true;
    requestAnimationFrame(tick);
  });
  return async () => page.evaluate(() => ((window.__sampling = false), window.__frames));
}

const queueDialog = (page, answer) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([a]))).then((r) => r.json()), answer);

/** Shows the album folder, selects all its files and chooses the entry of the selection menu. */
async function selectAllAnd(page, folderPath, entry) {
  await page.evaluate((p) => {
    const library = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
    library.album.folderPath = p;
    library.album.folderId = null;
    library.album.selected = false;
    library.album.activateTick++;
  }, folderPath);
  await page.waitForFunction((n) => Number(document.querySelector('[data-testid="content"]')?.dataset.total) === n, FILES, { timeout: 600000 });
  await page.click('[data-testid="tile"][data-index="0"]');
  await page.keyboard.press('Control+A');
  await page.waitForSelector('[data-testid="selection-bar"]', { timeout: 60000 });
  if (entry === 'trash') return page.keyboard.press('Delete');
  await page.click('[data-testid="tile"][data-index="0"]', { button: 'right' });
  await page.hover('[data-context-menu] [data-menu-id="move-copy"]');
  await page.click(`[data-context-menu] [data-menu-id="${entry}"]`);
}

/** Runs one interface step and answers its seconds with the frame intervals seen meanwhile. */
async function timed(page, start, done, trash = false) {
  const stop = await sampleFrames(page);
  const t0 = Date.now();
  await start();
  // Transfers of more than 1,000 files ask the large-batch question first (a delete has its own dialog).
  if (FILES > 1000 && !trash) {
    await page.waitForSelector('[data-testid="msgbox-ok"]', { timeout: 600000 });
    await page.click('[data-testid="msgbox-ok"]');
  }
  await done();
  const s = seconds(t0);
  return { s, frames: await stop() };
}

async function until(check, ms = 1800000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function main() {
  const shellSide = baselines(join(execSync('mktemp -d').toString().trim(), 'w'));
  const ui = await withHost(() => undefined, async (startUrl, home) => {
    const album = join(home, 'Photos');
    const source = join(album, 'all');
    const target = join(album, 'moved');
    fill(source, FILES);
    mkdirSync(target, { recursive: true });
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await keepToOrigin(context, new URL(startUrl).origin, []);
      const page = await context.newPage();
      await page.goto(startUrl);
      await page.waitForSelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]', { timeout: 60000 });
      await addAndIndexAlbum(page, album);
      const out = {};
      out.move = await timed(page, async () => {
        await queueDialog(page, target);
        await selectAllAnd(page, source, 'move-to-folder');
      }, () => until(() => count(target) === FILES && count(source) === 0));
      await page.keyboard.press('Escape');
      out.copy = await timed(page, async () => {
        await queueDialog(page, source);
        await selectAllAnd(page, target, 'copy-to-folder');
      }, () => until(() => count(source) === FILES));
      await page.keyboard.press('Escape');
      out.trash = await timed(page, async () => {
        await selectAllAnd(page, source, 'trash');
        await page.waitForSelector('[data-testid="delete-confirm"], [data-testid="msgbox-ok"]', { timeout: 60000 });
      }, async () => {
        const confirm = await page.$('[data-testid="delete-confirm"]');
        if (confirm) await confirm.click();
        await until(() => count(source) === 0);
      }, true);
      return out;
    } finally {
      await browser.close();
    }
  });
  const row = (name, s, base, goal) => console.log(`| ${name} | ${s.toFixed(2)} s | ${base.toFixed(2)} s | ${(s / base).toFixed(2)}× (goal ≤ ${goal}×) |`);
  console.log(`file_actions: ${FILES.toLocaleString()} JPEGs in one album folder`);
  console.log('| step | interface | shell | ratio |');
  console.log('|---|---|---|---|');
  row('move (per-file mv, 8 at a time)', ui.move.s, shellSide.mv, 1.0);
  row('copy (per-file cp -a, 8 at a time)', ui.copy.s, shellSide.cp, 1.5);
  row('trash (gio trash, 1,000 a call)', ui.trash.s, shellSide.trash, 2);
  console.log(`| floor: one mv of all | | ${shellSide.floor.toFixed(2)} s | |`);
  for (const k of ['move', 'copy', 'trash']) console.log(`grid frame interval during ${k}: p95 ${pct(ui[k].frames, 95).toFixed(1)} ms (goal ≤ 33 ms), ${ui[k].frames.length} frames`);
}

main().catch((e) => {
  console.error('file_actions:', e);
  process.exit(1);
});
