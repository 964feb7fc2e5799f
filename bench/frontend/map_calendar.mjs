// How fast the map and the calendar answer: the built interface in Chromium with its real back end
// (the loopback test host) over the grid benchmark's generated libraries, the tiles from
// tests/e2e/tile_server.mjs beside it.
// Map at 100,000 files: the map button to the first markers shown (the first opening; the later
// ones, the map kept hidden in between, as a median);
// the frame intervals of 10 s of scripted drags and wheel zooms (p95 and the longest), beside
// the same pointer script on a plain Leaflet page with the same tiles and no markers;
// `get_gps_map_points` from the page beside its statement in the sqlite3 shell.
// Calendar at 1,000,000 files: the rail click to the years drawn, the first and the second
// opening; `get_taken_dates` from the page beside its statement in the sqlite3 shell, and the
// view's cost over the command: a first opening's time beyond that opening's own call. The
// shell's statements are the program's with the local-day expression written as SQLite's own
// strftime(…, 'localtime').
// Prints one table. Run by `make bench`; not part of CI.
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { allowLoopbackServer, keepToOrigin } from '../../tests/e2e/guard.mjs';
import { generatedLibrary, requireBuilt, root, withHost } from './host.mjs';

const require = createRequire(join(root, 'src-vite/package.json'));
const { chromium } = require('playwright-core');
const RUNS = 5;

requireBuilt('map_calendar', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => (x == null ? '-' : `${x.toFixed(1)} ms`);

/** The tile server on a port of its own; resolves with its origin and a stop function. */
async function startTiles() {
  const server = spawn(process.execPath, [join(root, 'tests/e2e/tile_server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /TILE_SERVER (\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`the tile server ended (${code})`)));
  });
  server.stdout.resume();
  return { origin: `http://127.0.0.1:${port}`, stop: () => server.kill('SIGTERM') };
}

/** The statement's own time in the sqlite3 shell (its "Run Time: real"), median of five. */
function shellTime(db, sql) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const out = execFileSync('sqlite3', [db], { input: `.timer on\n.output /dev/null\n${sql};\n`, encoding: 'utf8' });
    const m = /Run Time: real ([0-9.]+)/.exec(out);
    if (m) times.push(Number(m[1]) * 1000);
  }
  return times.length ? median(times) : null;
}

const GPS_SQL = `SELECT AVG(gps_latitude) AS lat, AVG(gps_longitude) AS lon, COUNT(*) AS cnt, id AS file_id, MIN(query_rank) AS query_rank
  FROM (SELECT a.id, a.gps_latitude, a.gps_longitude, ROW_NUMBER() OVER (ORDER BY a.taken_date DESC, a.id DESC) AS query_rank
        FROM afiles a LEFT JOIN afolders b ON a.folder_id = b.id LEFT JOIN albums c ON b.album_id = c.id
        WHERE a.gps_latitude IS NOT NULL AND a.gps_longitude IS NOT NULL GROUP BY a.id)
  GROUP BY ROUND(gps_latitude, 2), ROUND(gps_longitude, 2)`;
const DATES_SQL = `SELECT strftime('%Y-%m-%d', a.taken_date, 'unixepoch', 'localtime') AS group_date, COUNT(1)
  FROM afiles a JOIN afolders b ON a.folder_id = b.id
  WHERE a.taken_date IS NOT NULL AND a.taken_date >= 86400 GROUP BY group_date ORDER BY group_date DESC`;

const PARAMS = {
  searchFileType: 0, sortType: 0, sortOrder: 1, randomSeed: 1, searchFileName: '', searchAllSubfolders: '', searchFolder: '',
  startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '', lensMake: '', lensModel: '',
  locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1, tagId: 0, personId: 0,
  gpsMinLat: null, gpsMaxLat: null, gpsMinLon: null, gpsMaxLon: null,
};

/** A command sent from the page, median of five, in ms. */
const commandTime = async (page, command, args) => {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    times.push(await page.evaluate(([c, a]) => {
      const t0 = performance.now();
      return window.__VYX_IPC__.invoke(c, a).then(() => performance.now() - t0);
    }, [command, args]));
  }
  return median(times);
};

/** 10 s of drags and wheel zooms over the element, with the page's frame intervals recorded. */
async function panAndZoom(page, selector) {
  const box = await page.locator(selector).boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    window.__stopFrames = false;
    requestAnimationFrame(tick);
  });
  const end = Date.now() + 10000;
  for (let round = 0; Date.now() < end; round++) {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    const dx = round % 2 ? -160 : 160;
    const dy = round % 3 ? 60 : -60;
    for (let s = 1; s <= 10; s++) await page.mouse.move(cx + (dx * s) / 10, cy + (dy * s) / 10);
    await page.mouse.up();
    await page.mouse.wheel(0, round % 2 ? 240 : -240);
    await page.waitForTimeout(150);
  }
  return page.evaluate(() => {
    window.__stopFrames = true;
    return window.__frames.slice(1);
  });
}

/** The same drags on a plain Leaflet page: the same library, the same tiles, no markers. */
async function plainLeaflet(context, tiles) {
  const page = await context.newPage();
  const leaflet = join(root, 'src-vite/node_modules/leaflet/dist');
  await page.setContent(`<!doctype html><html><head><style>${readFileSync(join(leaflet, 'leaflet.css'), 'utf8')}
    html, body, #map { margin: 0; width: 100%; height: 100%; }</style></head><body><div id="map"></div></body></html>`);
  await page.addScriptTag({ content: readFileSync(join(leaflet, 'leaflet.js'), 'utf8') });
  await page.evaluate((url) => {
    const map = window.L.map('map').setView([35, 135], 5);
    window.L.tileLayer(url, { maxZoom: 18 }).addTo(map);
  }, `${tiles}/{z}/{x}/{y}.png`);
  await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile-loaded').length > 0, null, { timeout: 30000 });
  const frames = await panAndZoom(page, '#map');
  await page.close();
  return frames;
}

async function openBrowser(startUrl, tiles) {
  const browser = await chromium.launch({
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await keepToOrigin(context, startUrl.replace(/\/__vyx\/.*$/, ''), []);
  allowLoopbackServer(context, tiles);
  const page = await context.newPage();
  await page.goto(startUrl + '&path=' + encodeURIComponent('/'));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 5, null, { timeout: 180000 });
  return { browser, context, page };
}

const tiles = await startTiles();
const rows = [];
try {
  // The map over 100,000 files.
  rows.push(...await withHost((dataDir) => generatedLibrary(100000)(dataDir), async (startUrl, home) => {
    const db = join(home, '.local/share/com.vorenta.vyx/libraries/default.db');
    const { browser, context, page } = await openBrowser(startUrl, tiles.origin);
    try {
      await page.evaluate((url) => {
        const config = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('configStore');
        config.settings.mapTiles = { ...config.settings.mapTiles, osm: url };
      }, `${tiles.origin}/{z}/{x}/{y}.png`);
      console.error('[map_calendar] map');
      const opens = [];
      for (let i = 0; i < RUNS; i++) {
        opens.push(await page.evaluate(() => new Promise((resolve) => {
          const t0 = performance.now();
          document.querySelector('[data-testid="map-button"]').click();
          // The map stays in the page, hidden, once it was shown: a later opening counts when it is seen again.
          const shown = () => document.querySelector('[data-testid="photo-map"]')?.offsetParent && document.querySelector('.photo-map-marker.photo-map-shown');
          const poll = () => (shown() ? resolve(performance.now() - t0)
            : performance.now() - t0 > 60000 ? resolve(NaN) : requestAnimationFrame(poll));
          requestAnimationFrame(poll);
        })));
        if (i < RUNS - 1) {
          await page.waitForTimeout(500);
          await page.click('[data-testid="map-button"]');
          await page.waitForSelector('[data-testid="photo-map"]', { state: 'hidden' });
          await page.waitForTimeout(500);
        }
      }
      const points = await page.evaluate(() => document.querySelectorAll('[data-testid="map-marker"]').length);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="photo-map"] img.leaflet-tile-loaded').length > 0, null, { timeout: 30000 });
      const ours = await panAndZoom(page, '[data-testid="photo-map"]');
      const plain = await plainLeaflet(context, tiles.origin);
      const command = await commandTime(page, 'get_gps_map_points', { params: PARAMS });
      return [
        { name: `map: button to first markers, first opening (${points} markers)`, value: opens[0], ref: null, goal: '≤ 1000 ms', ok: opens[0] <= 1000 },
        { name: 'map: button to the markers, later openings', value: median(opens.slice(1)), ref: null, goal: 'reported' },
        { name: 'map: frame interval p95 over 10 s of drags and zooms', value: pct(ours, 95), ref: pct(plain, 95), goal: '≤ 1.5 × plain Leaflet', ok: pct(ours, 95) <= 1.5 * pct(plain, 95) },
        { name: 'map: longest frame interval', value: Math.max(...ours), ref: Math.max(...plain), goal: '≤ 100 ms', ok: Math.max(...ours) <= 100 },
        { name: 'get_gps_map_points (page) / its statement (sqlite3)', value: command, ref: shellTime(db, GPS_SQL), goal: '≤ 1.2 ×', ratio: true },
      ];
    } finally {
      await browser.close();
    }
  }));

  // The calendar over 1,000,000 files.
  // The host writes a line per call with its own time; the first openings are set against it.
  process.env.VYX_CALL_TIMES = '1';
  rows.push(...await withHost((dataDir) => generatedLibrary(1000000)(dataDir), async (startUrl, home, calls) => {
    const db = join(home, '.local/share/com.vorenta.vyx/libraries/default.db');
    const { browser, page } = await openBrowser(startUrl, tiles.origin);
    try {
      console.error('[map_calendar] calendar');
      // The rail click to the years drawn.
      const open = () => page.evaluate(() => new Promise((resolve) => {
        const t0 = performance.now();
        document.querySelector('[data-testid="rail-5"]').click();
        const poll = () => (document.querySelectorAll('[data-testid="calendar-year"]').length > 0 ? resolve(performance.now() - t0)
          : performance.now() - t0 > 60000 ? resolve(NaN) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
      }));
      const away = async () => {
        await page.click('[data-testid="rail-0"]');
        await page.waitForSelector('[data-testid="calendar-panel"]', { state: 'detached' });
        await page.waitForTimeout(500);
      };
      const frame = () => page.evaluate(() => new Promise((r) => { const t0 = performance.now(); requestAnimationFrame(() => r(performance.now() - t0)); }));
      // An opening with no years drawn before waits for the command: what it adds over the
      // command's own time in that opening (sent late, drawn late) is the view's cost. The page
      // loads again between two such openings, since a later opening draws the years it showed last.
      // The command's time is the host's own for the call (run, then passed to the page).
      const hostTime = (line) => {
        const m = / ran (\d+) ms then (\d+) ms to the page/.exec(line);
        return m ? Number(m[1]) + Number(m[2]) : null;
      };
      const firsts = [];
      for (let i = 0; i < 3; i++) {
        if (i > 0) {
          await page.reload();
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length > 5, null, { timeout: 180000 });
          await page.waitForTimeout(500);
        }
        const before = calls.length;
        const opened = await open();
        const f = await frame();
        await page.waitForTimeout(200);  // the host's line of the call comes on its stderr
        const line = calls.slice(before).find((l) => l.startsWith('[call] get_taken_dates '));
        const command = line ? hostTime(line) : null;
        firsts.push({ open: opened, command, view: command == null ? null : opened - command - f });
        await away();
      }
      const seconds = [];
      for (let i = 0; i < RUNS; i++) {
        seconds.push(await open());
        await away();
      }
      const command = await commandTime(page, 'get_taken_dates', { sort: 0 });
      const viewed = firsts.filter((x) => x.view != null);
      const view = viewed.length === firsts.length ? median(viewed.map((x) => x.view)) : null;
      return [
        { name: 'calendar: rail click to the years, first opening', value: firsts[0].open, ref: null, goal: 'reported' },
        { name: 'calendar: rail click to the years, second opening', value: median(seconds), ref: null, goal: '≤ 200 ms', ok: median(seconds) <= 200 },
        // An opening without the host's line, or drawn before its answer came (below 0), is missed.
        { name: 'calendar: first opening over its own get_taken_dates + 1 frame (median of 3)', value: view,
          ref: viewed.length ? median(viewed.map((x) => x.command)) : null, goal: '≤ 20 ms', ok: view != null && view >= 0 && view <= 20, noRatio: true },
        { name: 'get_taken_dates (page) / its statement (sqlite3)', value: command, ref: shellTime(db, DATES_SQL), goal: '≤ 1.2 ×', ratio: true },
      ];
    } finally {
      await browser.close();
    }
  }));
} finally {
  tiles.stop();
}

console.log('| measure | value | reference | ratio | goal | |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  const ratio = r.ref && !r.noRatio && r.value != null ? r.value / r.ref : null;
  const ok = r.ratio ? ratio != null && ratio <= 1.2 : r.ok;
  console.log(`| ${r.name} | ${ms(r.value)} | ${ms(r.ref)} | ${ratio == null ? '-' : ratio.toFixed(2)} | ${r.goal} | ${ok == null ? '' : ok ? 'met' : 'MISSED'} |`);
}
