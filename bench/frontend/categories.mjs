// How fast the category views and the search answer a click: the built interface in Chromium with
// its real back end (the loopback test host) over the grid benchmark's generated library of
// 100,000 files, to whose copy 5,000 tags four deep, 2,000 persons (each with faces on five files)
// and the name "beach_" on every fifth file are added.
// Measures, each the median of five runs: a rail click to the view's list drawn, beside its bare
// commands sent from the same page plus one frame; a filter keystroke in the tags view (input to
// the next frame drawn, p95 of 30); Enter on "beach" (every fifth file's name) to its first tiles,
// beside the bare id query and the first page of records plus one frame.
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { generatedLibrary, requireBuilt, withBootedPage, withHost } from './host.mjs';

const RUNS = 5;

requireBuilt('categories', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

/** The tags, persons and names the views list, written into the library copy. */
function addCategories(dataDir) {
  const db = join(dataDir, 'libraries', 'default.db');
  const sql = ['BEGIN;'];
  // 10 roots, 10 children each, 10 grandchildren each, and 3,890 leaves: 5,000 tags four deep.
  let n = 0;
  const tag = (name, parent) => {
    n++;
    sql.push(`INSERT INTO atags (id, name, parent_id) VALUES (${100000 + n}, '${name}', ${parent ?? 'NULL'});`);
    return 100000 + n;
  };
  const third = [];
  for (let a = 0; a < 10; a++) {
    const ra = tag(`Bench ${a}`, null);
    for (let b = 0; b < 10; b++) {
      const rb = tag(`Bench ${a}.${b}`, ra);
      for (let c = 0; c < 10; c++) third.push([tag(`Bench ${a}.${b}.${c}`, rb), `${a}.${b}.${c}`]);
    }
  }
  for (let k = 0; n < 5000; k++) {
    const [parent, label] = third[k % third.length];
    tag(`Bench ${label}.${Math.floor(k / third.length)}`, parent);
  }
  for (let p = 1; p <= 2000; p++) {
    sql.push(`INSERT INTO persons (id, name, created_at) VALUES (${p}, ${p % 4 ? `'Person ${p}'` : 'NULL'}, 0);`);
    for (let f = 0; f < 5; f++) sql.push(`INSERT INTO faces (file_id, bbox, person_id, created_at) VALUES (${((p * 37 + f * 7919) % 100000) + 1}, '[0,0,1,1]', ${p}, 0);`);
  }
  sql.push("UPDATE afiles SET name = 'beach_' || name WHERE id % 5 = 0;", 'COMMIT;');
  execFileSync('sqlite3', [db], { input: sql.join('\n') });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;

/** In the page: click the selector, then wait frame by frame until `ready` holds; answers the ms. */
const clickTo = (page, selector, ready) => page.evaluate(([sel, r]) => new Promise((resolve) => {
  const done = new Function(`return (${r})`);
  const t0 = performance.now();
  document.querySelector(sel).click();
  const poll = () => (done() ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
  requestAnimationFrame(poll);
}), [selector, ready]);

/** In the page: the commands sent at once, then one frame; answers the ms. */
const bare = (page, calls) => page.evaluate((list) => {
  const t0 = performance.now();
  return Promise.all(list.map(([c, a]) => window.__VYX_IPC__.invoke(c, a)))
    .then(() => new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0))));
}, calls);

const VIEWS = [
  { name: 'tags', rail: 4, ready: 'document.querySelectorAll(\'[data-testid^="tag-row-"]\').length > 10',
    calls: [['get_all_tags', { sort: 0 }], ['get_tag_counts', {}]] },
  { name: 'people', rail: 6, ready: 'document.querySelectorAll(\'[data-testid^="person-row-"]\').length >= 100',
    calls: [['get_persons_page', { request: { sort: 0, offset: 0, limit: 100, search: '', refreshSummary: null } }], ['get_face_stats', {}]] },
  { name: 'places', rail: 7, ready: 'document.querySelectorAll(\'[data-testid="location-region"]\').length > 0',
    calls: [['get_location_info', { sort: 0 }]] },
  { name: 'cameras', rail: 8, ready: 'document.querySelectorAll(\'[data-testid="camera-make"]\').length > 0',
    calls: [['get_camera_info', { sort: 0 }], ['get_lens_info', { sort: 0 }]] },
];

const rows = await withHost((dataDir) => {
  generatedLibrary(100000)(dataDir);
  addCategories(dataDir);
  console.error('[categories] library ready');
}, (startUrl) => withBootedPage(startUrl, async (page) => {
  await page.evaluate(() => {
    const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    p._s.get('configStore').settings.face.enabled = true;
  });
  const out = [];
  const step = (what) => console.error(`[categories] ${what}`);
  step('booted');
  for (const v of VIEWS) {
    step(v.name);
    const clicks = [];
    const plain = [];
    for (let i = 0; i < RUNS; i++) {
      await page.click('[data-testid="rail-0"]');
      await page.waitForSelector('[data-testid="library-panel"]');
      // The all-files list that the library view shows is loaded before the click.
      await page.waitForTimeout(2000);
      clicks.push(await clickTo(page, `[data-testid="rail-${v.rail}"]`, v.ready));
      await page.waitForTimeout(300);
      plain.push(await bare(page, v.calls));
    }
    out.push({ name: `${v.name}: rail click to its list`, value: median(clicks), bare: median(plain) });
  }
  step('filter');
  // A filter keystroke in the tags view: input to the next frame drawn.
  await page.click('[data-testid="rail-4"]');
  await page.waitForSelector('[data-testid="tag-search"]');
  const keys = await page.evaluate(async () => {
    const box = document.querySelector('[data-testid="tag-search"]');
    const times = [];
    const text = 'bench 3.4.5.0';
    for (let round = 0; round < 3; round++) {
      for (let i = 1; i <= 10; i++) {
        const t0 = performance.now();
        box.value = text.slice(0, i + 2);
        box.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        times.push(performance.now() - t0);
      }
      box.value = '';
      box.dispatchEvent(new Event('input'));
      await new Promise((r) => setTimeout(r, 100));
    }
    return times;
  });
  out.push({ name: 'tags: filter keystroke to its frame (p95 of 30)', value: pct(keys, 95), bare: null });
  step('search');
  // Enter on a name that a fifth of the files hold, to its first tiles; the text changes each time.
  await page.click('[data-testid="rail-3"]');
  await page.waitForSelector('[data-testid="search-input"]');
  const paramsOf = (t) => ({
    searchFileType: 0, sortType: 3, sortOrder: 0, randomSeed: 1, searchFileName: t, searchAllSubfolders: '', searchFolder: '',
    startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '', lensMake: '', lensModel: '',
    locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1, tagId: 0, personId: 0,
    gpsMinLat: null, gpsMaxLat: null, gpsMinLon: null, gpsMaxLon: null,
  });
  let matches = 0;
  const enters = [];
  const plainSearch = [];
  for (let i = 0; i < RUNS; i++) {
    const text = i % 2 ? 'beach' : 'beach_';
    await page.fill('[data-testid="search-input"]', text);
    const [expected] = await page.evaluate((p) => window.__VYX_IPC__.invoke('get_query_count_and_sum', { params: p }), paramsOf(text));
    matches = expected;
    enters.push(await page.evaluate(([t, n]) => new Promise((resolve) => {
      const box = document.querySelector('[data-testid="search-input"]');
      const before = document.querySelector('[data-testid="content"]');
      const t0 = performance.now();
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      const poll = () => {
        const title = document.querySelector('[data-testid="content-title"]')?.textContent ?? '';
        const shown = title.includes(t) && Number(before?.dataset.total) === n && document.querySelectorAll('[data-testid="tile"]').length > 10;
        if (shown) resolve(performance.now() - t0);
        else if (performance.now() - t0 > 30000) resolve(`not shown: ${title}, ${before?.dataset.total}, ${document.querySelectorAll('[data-testid="tile"]').length} tiles`);
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }), [text, expected]));
    if (typeof enters[enters.length - 1] === 'string') throw new Error(enters.pop());
    await page.waitForTimeout(500);
    plainSearch.push(await page.evaluate(async (p) => {
      const t0 = performance.now();
      const [ids] = await Promise.all([window.__VYX_IPC__.invoke('get_query_file_ids', { params: p }), window.__VYX_IPC__.invoke('get_query_count_and_sum', { params: p })]);
      await window.__VYX_IPC__.invoke('get_files_by_ids', { fileIds: ids.slice(0, 199) });
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    }, paramsOf(text)));
  }
  out.push({ name: `search: Enter on "beach" (${matches.toLocaleString('en')} matches) to its first tiles`, value: median(enters), bare: median(plainSearch) });
  return out;
}));

console.log('| measure | median | bare commands + 1 frame | ratio |');
console.log('|---|---|---|---|');
for (const r of rows) console.log(`| ${r.name} | ${ms(r.value)} | ${r.bare == null ? '-' : ms(r.bare)} | ${r.bare ? (r.value / r.bare).toFixed(2) : '-'} |`);
const views = rows.slice(0, 4);
const met = (ok) => (ok ? 'met' : 'MISSED');
console.log(`targets: views ≤ 200 ms and ≤ 1.2 × bare ${met(views.every((r) => r.value <= 200 && r.value <= 1.2 * r.bare))}; ` +
  `filter p95 ≤ 50 ms ${met(rows[4].value <= 50)}; search ≤ 500 ms and ≤ 1.2 × bare ${met(rows[5].value <= 500 && rows[5].value <= 1.2 * rows[5].bare)}`);
