// How fast the smart albums answer: the built interface in Chromium with its real back end (the
// loopback test host) over the grid benchmark's generated library of 100,000 files, with 10,000
// tags added to its copy and 20 smart albums of one to five rules in the library state.
// Measures, each the median of five runs: the list's count run (all 20 counts written) beside the
// same 20 `get_smart_query_count_and_sum` calls sent at once from the page; choosing the five-rule
// album to its first tiles beside the bare first page of `get_smart_query_files` plus one frame;
// and a keystroke in the rule editor's tag picker to its painted list (p95 of 30).
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { generatedLibrary, requireBuilt, withBootedPage, withHost } from './host.mjs';

const RUNS = Number(process.env.VYX_BENCH_RUNS || 5);

requireBuilt('smart_albums', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

function addTags(dataDir) {
  const db = join(dataDir, 'libraries', 'default.db');
  const sql = ['BEGIN;'];
  for (let i = 1; i <= 10000; i++) sql.push(`INSERT INTO atags (id, name, parent_id) VALUES (${200000 + i}, 'Bench tag ${i}', NULL);`);
  sql.push('COMMIT;');
  execFileSync('sqlite3', [db], { input: sql.join('\n') });
}

// The rules an album takes, one more for each album up to five.
const RULES = [
  { field: 'rating', operator: 'gte', value: 2 },
  { field: 'size', operator: 'gt', value: 100000 },
  { field: 'name', operator: 'contains', value: '1' },
  { field: 'width', operator: 'gte', value: 100 },
  { field: 'file_type', operator: 'is_not', value: 2 },
];
const albums = Array.from({ length: 20 }, (_, i) => ({
  id: `bench-${i}`, name: `Bench ${i}`, description: '', source: 'rules',
  query: { version: 1, match: 'all', rules: RULES.slice(0, (i % 5) + 1).map((r, k) => ({ id: `r${k}`, ...r })) },
  group: { type: 0 }, sort: { type: 0, order: 1 }, coverFileId: null, count: null, createdAt: 1, updatedAt: 1,
}));
const five = albums.find((a) => a.query.rules.length === 5);
const params = (a) => ({ version: 1, match: 'all', rules: a.query.rules, favoritesOnly: false, fileType: 0, sortType: 0, sortOrder: 1,
  randomSeed: 1, folderSort: 0, calendarSort: 0, categorySort: 0, groupBy: 0 });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;

const rows = await withHost((dataDir) => {
  generatedLibrary(100000)(dataDir);
  addTags(dataDir);
  console.error('[smart_albums] library ready');
}, (startUrl) => withBootedPage(startUrl, async (page) => {
  await page.evaluate((list) => {
    const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    p._s.get('libraryStore').smartAlbums = list;
  }, albums);
  await page.click('[data-testid="rail-2"]');
  await page.waitForFunction(() => {
    const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    return p._s.get('libraryStore').smartAlbums.every((a) => a.count !== null);
  }, null, { timeout: 120000 });
  const out = [];

  // The count run: a change of every album's time starts it; done when all counts are back.
  const runs = [];
  const plain = [];
  for (let i = 0; i < RUNS; i++) {
    runs.push(await page.evaluate((n) => new Promise((resolve) => {
      const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('libraryStore');
      const t0 = performance.now();
      for (const a of store.smartAlbums) Object.assign(a, { count: null, updatedAt: n });
      const poll = () => (store.smartAlbums.every((a) => a.count !== null) ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
      requestAnimationFrame(poll);
    }), 100 + i));
    await page.waitForTimeout(300);
    plain.push(await page.evaluate((list) => {
      const t0 = performance.now();
      return Promise.all(list.map((p) => window.__VYX_IPC__.invoke('get_smart_query_count_and_sum', { params: p })))
        .then(() => performance.now() - t0);
    }, albums.map(params)));
  }
  out.push({ name: 'list: the count run over 20 albums', value: median(runs), bare: median(plain), target: 1.1 });

  // Choosing the five-rule album to its first tiles (another album first, so that it reloads).
  const picks = [];
  const bare = [];
  for (let i = 0; i < RUNS; i++) {
    await page.click('[data-testid="smart-album-bench-0"]');
    await page.waitForTimeout(1500);
    picks.push(await page.evaluate((id) => new Promise((resolve) => {
      const t0 = performance.now();
      const content = document.querySelector('[data-testid="content"]');
      const before = content.dataset.total;
      document.querySelector(`[data-testid="smart-album-${id}"]`).click();
      const poll = () => {
        const title = document.querySelector('[data-testid="content-title"]')?.textContent ?? '';
        if (title.includes('Bench 4') && content.dataset.total !== before && document.querySelectorAll('[data-testid="tile"]').length > 5) resolve(performance.now() - t0);
        else if (performance.now() - t0 > 30000) resolve({ timeout: true, title, total: content.dataset.total, before, imgs: document.querySelectorAll('[data-testid="tile"] img').length, tiles: document.querySelectorAll('[data-testid="tile"]').length });
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }), five.id));
    if (typeof picks.at(-1) === 'object') { console.error('[smart_albums] not ready:', JSON.stringify(picks.at(-1))); picks[picks.length - 1] = 30000; }
    await page.waitForTimeout(500);
    bare.push(await page.evaluate(async (p) => {
      const t0 = performance.now();
      await window.__VYX_IPC__.invoke('get_smart_query_files', { params: p, offset: 0, limit: 200 });
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    }, params(five)));
  }
  out.push({ name: 'choosing the five-rule album to its first tiles', value: median(picks), bare: median(bare), target: 1.2 });

  // A keystroke in the tag picker over 10,000 tags.
  await page.click('[data-testid="smart-album-add"]');
  await page.waitForSelector('[data-testid="smart-edit-name"]');
  await page.selectOption('[data-testid="smart-rule-0"] [data-testid="rule-field"]', 'tag');
  await page.waitForTimeout(1000);
  await page.click('[data-testid="smart-rule-0"] [data-testid="picker-button"]');
  await page.waitForSelector('[data-testid="smart-rule-0"] [data-testid="picker-option"]');
  const keys = await page.evaluate(async () => {
    const box = document.querySelector('[data-testid="smart-rule-0"] [data-testid="picker-filter"]');
    const times = [];
    const text = 'bench tag 4242';
    for (let round = 0; round < 3; round++) {
      for (let i = 5; i < 15; i++) {
        const t0 = performance.now();
        box.value = text.slice(0, i);
        box.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        times.push(performance.now() - t0);
      }
    }
    return times;
  });
  out.push({ name: 'tag picker: keystroke over 10,000 tags to its frame (p95 of 30)', value: pct(keys, 95), bare: null, limit: 50 });
  return out;
}));

console.log('| measure | median | bare commands | ratio | target |');
console.log('|---|---|---|---|---|');
for (const r of rows) {
  const ratio = r.bare ? r.value / r.bare : null;
  const met = r.limit ? r.value <= r.limit : ratio <= r.target;
  console.log(`| ${r.name} | ${ms(r.value)} | ${r.bare == null ? '-' : ms(r.bare)} | ${ratio == null ? '-' : ratio.toFixed(2)} | ` +
    `${r.limit ? `≤ ${r.limit} ms` : `≤ ${r.target} ×`} ${met ? 'met' : 'MISSED'} |`);
}
