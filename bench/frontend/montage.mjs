// How the collage window keeps up with 100 photos of 12 MP: the built interface in Chromium at
// 1280 × 800 with its real back end (the loopback test host); the 100 photos selected and
// "Create collage..." run from the selection menu, the window caught as a popup page.
// Measures, each beside its floor:
//  1. the frame intervals (p95) while the spacing slider is dragged, in each of the five layouts,
//     beside a plain page moving 100 absolutely placed images of the same pictures (≤ 1.5×,
//     ≤ 33 ms);
//  2. Save of the A4 JPEG, from the click to the main window's success message, beside the bare
//     render_montage of the same record sent from a page (≤ 1.2×);
//  3. the same save beside ImageMagick's `montage` of the same 100 files into a 3508 × 2480 page
//     (≤ 1.0×; given the JPEG size hint that lets it decode scaled).
// The photos are made once under build/ (bench/montage_photos) and reused.
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { allowMediaServer } from '../../tests/e2e/guard.mjs';
import { addAndIndexAlbum, build, dragFrames, pct, requireBuilt, withHost, withPage } from './host.mjs';

const PHOTOS = 100;
const SECONDS = 3;
const MODES = ['card', 'grid', 'mosaic', 'masonry', 'pile'];

requireBuilt('montage', ['vyx_test_host']);

const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : '-');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : NaN);

/** 100 JPEGs of 4000 × 3000 with grain (they decode like photos): four looks, each linked 25 times; made once. */
function makePhotos() {
  const dir = join(build, 'bench/montage_photos');
  if (existsSync(join(dir, '.made'))) return dir;
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const looks = ['steelblue-khaki', 'sienna-lightcyan', 'seagreen-plum', 'goldenrod-slategray'];
  looks.forEach((g, i) => execFileSync('convert', ['-size', '4000x3000', `gradient:${g}`, '-attenuate', '0.4', '+noise', 'Gaussian', '-quality', '88', join(dir, `look${i}.jpg`)]));
  for (let i = 0; i < PHOTOS; i++) linkSync(join(dir, `look${i % looks.length}.jpg`), join(dir, `IMG_${String(i + 1).padStart(4, '0')}.jpg`));
  looks.forEach((_, i) => rmSync(join(dir, `look${i}.jpg`)));
  writeFileSync(join(dir, '.made'), '');
  return dir;
}

/** Frame intervals while the mouse drags from (x, y) back and forth by dx for `SECONDS`. */
const sliderFrames = (page, x, y, dx) => dragFrames(page, x, y, (i) => [x + Math.abs(((i * 4) % (2 * dx)) - dx) - dx / 2, y], SECONDS);

const photos = makePhotos();
// Linked, not copied: 240 MB each time otherwise (the home is on the same disk as build/).
const homeWithPhotos = (_dataDir, home) => {
  mkdirSync(join(home, 'Photos'));
  for (const n of readdirSync(photos)) if (n.endsWith('.jpg')) linkSync(join(photos, n), join(home, 'Photos', n));
};

const result = await withHost(homeWithPhotos, (startUrl, home) => withPage(startUrl, async (page, context) => {
    allowMediaServer(context, await page.evaluate(() => window.__VYX_IPC__.invoke('original_media_base_url')));
    await addAndIndexAlbum(page, join(home, 'Photos'));
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="tile"]').length >= Math.min(n, 20), PHOTOS, { timeout: 300000 });
    await page.waitForTimeout(1500);

    // The collage of all 100, through the selection menu.
    const sent = [];
    context.on('page', (p) => p.on('websocket', (ws) => ws.on('framesent', (f) => {
      try { const m = JSON.parse(f.payload); if (m.cmd === 'render_montage') sent.push(m.args); } catch { /* not a command */ }
    })));
    await page.click('[data-index="0"]');
    await page.keyboard.press('Control+A');
    await page.waitForFunction((n) => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === `${n} selected`, PHOTOS, { timeout: 60000 });
    await page.click('[data-index="0"]', { button: 'right' });
    const [popup] = await Promise.all([context.waitForEvent('page', { timeout: 60000 }), page.click('[data-context-menu] [data-menu-id="create-montage"]')]);
    await popup.setViewportSize({ width: 1280, height: 800 });
    await popup.waitForFunction((n) => document.querySelectorAll('[data-montage-frame] img').length === n, PHOTOS, { timeout: 120000 });
    await popup.bringToFront();
    const waitImages = (p) => p.waitForFunction(() => [...document.querySelectorAll('img')].every((i) => i.complete), null, { timeout: 120000 });
    await waitImages(popup);

    // 1. The spacing slider in each layout.
    const drags = {};
    for (const m of MODES) {
      await popup.click(`[data-testid="montage-mode-${m}"]`);
      await waitImages(popup);
      await popup.waitForTimeout(500);
      const s = await popup.locator('[data-testid="montage-spacing"]').boundingBox();
      drags[m] = pct(await sliderFrames(popup, s.x + s.width / 2, s.y + s.height / 2, s.width * 0.8), 95);
    }
    await popup.click('[data-testid="montage-mode-grid"]');
    const srcs = await popup.evaluate(() => [...document.querySelectorAll('[data-montage-frame] img')].map((i) => i.src));

    // The floor: 100 absolutely placed images of the same pictures, re-placed at each move.
    const plain = await context.newPage();
    await plain.goto(new URL(startUrl).origin + '/__vyx/bench-plain');
    await plain.evaluate((list) => new Promise((resolve) => {
      document.body.innerHTML = '';
      document.body.style.cssText = 'margin:0;overflow:hidden;width:1280px;height:800px;position:relative;background:#222';
      const page = document.createElement('div');
      page.style.cssText = 'position:absolute;left:24px;top:100px;width:880px;height:622px;background:#fff';
      const imgs = list.map((src) => {
        const img = Object.assign(document.createElement('img'), { src });
        img.style.cssText = 'position:absolute;object-fit:cover;box-sizing:border-box;padding:4px;background:#eee';
        page.appendChild(img);
        return img;
      });
      document.body.appendChild(page);
      const place = (gap) => {
        const c = 12, r = 9, w = (880 - (c + 1) * gap) / c, h = (622 - (r + 1) * gap) / r;
        imgs.forEach((img, i) => Object.assign(img.style, { left: `${gap + (i % c) * (w + gap)}px`, top: `${gap + Math.floor(i / c) * (h + gap)}px`, width: `${w}px`, height: `${h}px` }));
      };
      place(9);
      window.addEventListener('pointermove', (e) => requestAnimationFrame(() => place(Math.max(0, Math.min(44, e.clientX / 29)))));
      Promise.all(imgs.map((i) => i.decode().catch(() => undefined))).then(() => setTimeout(resolve, 500));
    }), srcs);
    await plain.bringToFront();
    const floor = pct(await sliderFrames(plain, 640, 400, 500), 95);
    await plain.close();
    await popup.bringToFront();

    // 2. Save of the A4 JPEG: the click to the main window's message.
    await page.evaluate(() => window.__VYX_IPC__.listen('message-from-montage', () => (window.__montageSaved = Date.now())));
    await popup.click('[data-testid="montage-save"]');
    await popup.waitForFunction(() => /^montage_\d+$/.test(document.querySelector('[data-testid="montage-save-name"]')?.value ?? ''), null, { timeout: 60000 });
    const t0 = Date.now();
    await popup.click('[data-testid="montage-save-ok"]');
    await page.waitForFunction(() => !!window.__montageSaved, null, { timeout: 300000 });
    const saveMs = (await page.evaluate(() => window.__montageSaved)) - t0;
    const record = sent[sent.length - 1];
    const bare = join(home, 'bare.jpg');
    // Three bare renders (each file written anew), the median taken: the first may still find
    // colder caches than the window's save did.
    const bares = [];
    for (let i = 0; i < 3; i++) {
      rmSync(bare, { force: true });
      bares.push(await page.evaluate((args) => {
        const t = performance.now();
        return window.__VYX_IPC__.invoke('render_montage', args).then(() => performance.now() - t);
      }, { ...record, params: { ...record.params, destFilePath: bare } }));
    }
    const bareMs = pct(bares, 50);
    const bareSize = existsSync(bare) ? execFileSync('identify', ['-format', '%w x %h', bare], { encoding: 'utf8' }) : 'missing';

    // 3. ImageMagick's montage of the same files: the grid the page chose (12 × 9), the tiles
    // filling the A4 page, cut to its exact size. The system policy's 256 MiB memory cap would
    // make it spill 100 decoded photos to disk (and give up), so it runs under a policy of its own
    // with the same rules and room in memory; the size hint lets it decode the JPEGs scaled.
    const files = readdirSync(join(home, 'Photos')).filter((n) => /^IMG_\d+\.jpg$/.test(n)).sort().map((n) => join(home, 'Photos', n));
    const policy = join(home, 'magick');
    mkdirSync(policy);
    writeFileSync(join(policy, 'policy.xml'), readFileSync('/etc/ImageMagick-6/policy.xml', 'utf8')
      .replace(/name="memory" value="[^"]*"/, 'name="memory" value="4GiB"').replace(/name="map" value="[^"]*"/, 'name="map" value="8GiB"'));
    const out = join(home, 'magick.jpg');
    const t1 = Date.now();
    execFileSync('bash', ['-c', 'montage -define jpeg:size=258x241 "$@" -tile 12x9 -geometry 258x241+17+17 -background white miff:- | ' +
      `convert - -background white -gravity center -extent 3508x2480 -quality 90 '${out}'`, 'magick', ...files],
    { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, MAGICK_CONFIGURE_PATH: policy } });
    const magickMs = Date.now() - t1;
    const magickSize = execFileSync('identify', ['-format', '%w x %h', out], { encoding: 'utf8' });
    return { drags, floor, saveMs, bareMs, bareSize, magickMs, magickSize };
}));

const goal = (v, f) => `${ratio(v, f).toFixed(2)}x (≤ 1.5x, ≤ 33 ms)${ratio(v, f) <= 1.5 && v <= 33 ? '' : ' MISSED'}`;
const rows = [
  ...MODES.map((m) => [`spacing drag, ${m}, frame p95`, ms(result.drags[m]), `plain page ${ms(result.floor)}`, goal(result.drags[m], result.floor)]),
  ['Save of the A4 JPEG', ms(result.saveMs), `bare render_montage ${ms(result.bareMs)}`, `${ratio(result.saveMs, result.bareMs).toFixed(2)}x (≤ 1.2x)`],
  ['Save of the A4 JPEG', ms(result.saveMs), `ImageMagick montage ${ms(result.magickMs)}`, `${ratio(result.saveMs, result.magickMs).toFixed(2)}x (≤ 1.0x)`],
];
for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(i === 0 ? 32 : 28)).join(' '));
console.log(`pages: bare ${result.bareSize}, ImageMagick ${result.magickSize}`);
