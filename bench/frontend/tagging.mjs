// How fast the tagging dialog answers on a large library: the built interface in Chromium with its
// real back end (the loopback test host) over the grid benchmark's generated library of 100,000
// files, to whose copy 5,000 tags in a tree six deep are added.
// Measures, each the median of five runs: "T" on the focused file to the dialog's list painted,
// beside a plain page building the same 5,000 rows from the same answers; a search keystroke to
// the list redrawn (p95 of 30), beside the plain page filtering and rebuilding its rows; and one tag
// applied to all 100,000 files through the dialog (select all, "T", the large-batch question, OK),
// beside the sqlite3 shell inserting the same links in one transaction on a copy of the library.
// Checks on the way that the question names every listed file and the tag's count is that number.
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { generatedLibrary, requireBuilt, withBootedPage, withHost } from './host.mjs';

const RUNS = 5;
const FILES = 100000;

requireBuilt('tagging', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

/** 5,000 tags six deep: 5 roots, then 20, 100, 400, 1,500 and 2,975 below them. */
function addTags(db) {
  const sql = ['BEGIN;'];
  const levels = [5, 20, 100, 400, 1500, 2975];
  let id = 200000;
  let above = [null];
  for (const [depth, count] of levels.entries()) {
    const here = [];
    for (let i = 0; i < count; i++) {
      const parent = above[i % above.length];
      sql.push(`INSERT INTO atags (id, name, parent_id) VALUES (${++id}, 'Level ${depth} tag ${i}', ${parent ?? 'NULL'});`);
      here.push(id);
    }
    above = here;
  }
  sql.push('COMMIT;');
  execFileSync('sqlite3', [db], { input: sql.join('\n') });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;
const dialogRows = 'document.querySelectorAll(\'[data-testid^="tagging-row-"]\').length > 10';

/** In the page: "T" on the focused file to the dialog's rows painted; answers the ms. */
const openByKey = (page) => page.evaluate((ready) => new Promise((resolve) => {
  const done = new Function(`return (${ready})`);
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', bubbles: true }));
  const poll = () => (done() ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(poll));
  requestAnimationFrame(poll);
}), dialogRows);

/** In the page: the same answers turned into 5,000 plain rows, then one frame; answers the ms. */
const plainRows = (page, fileId) => page.evaluate((id) => {
  const t0 = performance.now();
  return Promise.all([
    window.__VYX_IPC__.invoke('get_all_tags', { sort: 0 }),
    window.__VYX_IPC__.invoke('get_tag_selection_counts', { fileIds: [id] }),
  ]).then(([tags]) => {
    const box = document.createElement('div');
    for (const t of tags) {
      const row = document.createElement('div');
      row.textContent = t.name;
      box.appendChild(row);
    }
    document.body.appendChild(box);
    return new Promise((r) => requestAnimationFrame(() => {
      const took = performance.now() - t0;
      box.remove();
      r(took);
    }));
  });
}, fileId);

/** Search keystrokes in the dialog, and the plain page filtering the same rows; ms each. */
const searchKeys = (page) => page.evaluate(async () => {
  const box = document.querySelector('[data-testid="tagging-search"]');
  const tags = await window.__VYX_IPC__.invoke('get_all_tags', { sort: 0 });
  const text = 'level 4 tag 12';
  const dialog = [];
  const plain = [];
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  for (let round = 0; round < 3; round++) {
    for (let i = 1; i <= 10; i++) {
      let t0 = performance.now();
      box.value = text.slice(0, i + 4);
      box.dispatchEvent(new Event('input'));
      await frame();
      dialog.push(performance.now() - t0);
      t0 = performance.now();
      const needle = text.slice(0, i + 4);
      const list = document.createElement('div');
      for (const t of tags) if (t.name.toLowerCase().includes(needle)) list.appendChild(Object.assign(document.createElement('div'), { textContent: t.name }));
      document.body.appendChild(list);
      await frame();
      plain.push(performance.now() - t0);
      list.remove();
    }
    box.value = '';
    box.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 100));
  }
  return { dialog, plain };
});

/** sqlite3 linking every file to one tag in one transaction, on a copy of the library; ms. */
function shellInsert(db, tagId) {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-bench-tagging-'));
  try {
    const copy = join(dir, 'copy.db');
    execFileSync('sqlite3', [db, `VACUUM INTO '${copy}'`]);
    const t0 = performance.now();
    execFileSync('sqlite3', [copy], { input: `BEGIN; INSERT OR IGNORE INTO afile_tags (file_id, tag_id) SELECT id, ${tagId} FROM afiles; UPDATE afiles SET has_tags = 1; COMMIT;` });
    return performance.now() - t0;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

let dbPath = '';
const rows = await withHost((dataDir) => {
  generatedLibrary(FILES)(dataDir);
  dbPath = join(dataDir, 'libraries', 'default.db');
  addTags(dbPath);
  console.error('[tagging] library ready');
}, (startUrl) => withBootedPage(startUrl, async (page) => {
  await page.click('[data-index="0"]');
  const firstId = Number(execFileSync('sqlite3', ['-readonly', dbPath, 'SELECT MIN(id) FROM afiles'], { encoding: 'utf8' }).trim());
  const step = (what) => console.error(`[tagging] ${what}`);
  const out = [];

  step('open');
  const opens = [];
  const plains = [];
  for (let i = 0; i < RUNS; i++) {
    opens.push(await openByKey(page));
    await page.click('[data-testid="tagging-cancel"]');
    await page.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached' });
    await page.waitForTimeout(300);
    plains.push(await plainRows(page, firstId));
  }
  out.push({ name: '"T" to the dialog\'s list painted', value: median(opens), bare: median(plains), ratio: 1.5, limit: 300 });

  step('search');
  await openByKey(page);
  const keys = await searchKeys(page);
  out.push({ name: 'search keystroke to the list redrawn (p95 of 30)', value: pct(keys.dialog, 95), bare: pct(keys.plain, 95), ratio: 1.5, limit: 50 });
  await page.click('[data-testid="tagging-cancel"]');

  step('apply to all');
  const tagId = 200001;
  const total = await page.evaluate(() => Number(document.querySelector('[data-testid="content"]')?.dataset.total));
  // The generated library of about 100,000 files lists a few less (companions and hidden files).
  if (!(total > FILES * 0.9)) throw new Error(`the library lists ${total} files`);
  await page.click('[data-index="1"]');
  await page.keyboard.press('Control+A');
  await page.waitForFunction((n) => document.querySelector('[data-testid="selection-count"]')?.textContent.replace(/\D/g, '') === String(n), total, { timeout: 120000 });
  await page.keyboard.press('t');
  await page.waitForSelector('[data-testid="msgbox-ok"]');
  const question = await page.textContent('[role="dialog"]');
  if (!question.replace(/\D/g, '').includes(String(total))) throw new Error(`the large-batch question does not name ${total} files: ${question}`);
  await page.click('[data-testid="msgbox-ok"]');
  await page.waitForSelector(`[data-testid="tagging-row-${tagId}"]`, { timeout: 120000 });
  await page.click(`[data-testid="tagging-row-${tagId}"] [data-testid="tagging-name"]`);
  const applied = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    document.querySelector('[data-testid="tagging-ok"]').click();
    const poll = () => (document.querySelector('[data-testid="tagging-dialog"]') ? requestAnimationFrame(poll) : resolve(performance.now() - t0));
    requestAnimationFrame(poll);
  }));
  const counts = await page.evaluate(() => window.__VYX_IPC__.invoke('get_tag_counts', {}));
  if (Number(counts[String(tagId)]) !== total) throw new Error(`the tag's count is ${counts[String(tagId)]}, not ${total}`);
  execFileSync('sqlite3', [dbPath], { input: `DELETE FROM afile_tags WHERE tag_id = ${tagId};` });
  out.push({ name: `one tag applied to ${total.toLocaleString('en')} files`, value: applied, bare: shellInsert(dbPath, tagId), ratio: 3, limit: null });
  return out;
}));

console.log('| measure | tagging dialog | plain | ratio | bound |');
console.log('|---|---|---|---|---|');
let failed = false;
for (const r of rows) {
  const ratio = r.value / r.bare;
  const within = ratio <= r.ratio || (r.limit !== null && r.value <= r.limit);
  if (!within) failed = true;
  console.log(`| ${r.name} | ${ms(r.value)} | ${ms(r.bare)} | ${ratio.toFixed(2)} | ≤ ${r.ratio}×${r.limit ? ` or ≤ ${r.limit} ms` : ''}${within ? '' : ' (over)'} |`);
}
process.exit(failed ? 1 : 0);
