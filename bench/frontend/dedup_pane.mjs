// How fast the duplicates pane answers: the built interface in Chromium with its real back end
// (the loopback test host) over the grid benchmark's generated library of 100,000 files, each
// made a small real file of one size (so that every file is a candidate and is hashed), 10,000
// pairs of them byte-identical, and 10,000 persons of one face each.
// Measures, each the median of three runs with the hash cache emptied before every run:
//   - the toolbar's duplicates button to the first sets painted, beside the same
//     `dedup_start_scan`, status polls every second and `dedup_list_groups` sent from the page
//     and a frame (the pane's cost: goal ≤ 1.2 ×), with `b3sum` over the same files beside;
//   - the frame intervals while the set list of 10,000 sets is scrolled through (p95, goal 33 ms);
//   - the frame intervals while the people view's list of 10,000 persons is scrolled through and
//     paged in (p95, goal 33 ms).
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { generatedLibrary, requireBuilt, withBootedPage, withHost } from './host.mjs';

const RUNS = Number(process.env.VYX_BENCH_RUNS || 3);
const FILES = Number(process.env.VYX_BENCH_FILES || 100000);
const PAIRS = Math.min(10000, Math.floor(FILES / 10));
const PERSONS = Math.min(10000, FILES);

requireBuilt('dedup_pane', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

// Every file of the generated rows becomes a real file of 32 bytes under `root`; the first
// 2 × PAIRS images share their content two by two. Then the persons, one face each.
const PREPARE = String.raw`
import os, sqlite3, sys
db, root, pairs, persons = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
c = sqlite3.connect(db)
c.execute("UPDATE albums SET path = ?1 || '/a' || id", (root,))
c.execute("UPDATE afolders SET path = (SELECT path FROM albums WHERE albums.id = afolders.album_id) || '/f' || id")
rows = c.execute("SELECT f.id, d.path, f.name FROM afiles f JOIN afolders d ON d.id = f.folder_id ORDER BY f.id").fetchall()
made = set()
images = [r[0] for r in c.execute("SELECT id FROM afiles WHERE file_type = 1 ORDER BY id")]
twin = {}
for k in range(pairs):
    twin[images[2 * k]] = k
    twin[images[2 * k + 1]] = k
for fid, folder, name in rows:
    if folder not in made:
        os.makedirs(folder, exist_ok=True)
        made.add(folder)
    body = ("dup %015d" % twin[fid]) if fid in twin else ("own %015d" % fid)
    with open(os.path.join(folder, name), "w") as f:
        f.write(body.ljust(32))
    # The stored size and time agree with the disk, as after a scan.
    st = os.stat(os.path.join(folder, name))
    c.execute("UPDATE afiles SET size = 32, modified_at = ?2 WHERE id = ?1", (fid, int(st.st_mtime)))
for p in range(persons):
    c.execute("INSERT INTO persons (name, created_at) VALUES (?1, 1700000000)", ("Person %d" % (p + 1),))
    pid = c.execute("SELECT last_insert_rowid()").fetchone()[0]
    c.execute("INSERT INTO faces (file_id, bbox, person_id, created_at) VALUES (?1, '{\"confidence\":0.9,\"height\":10,\"width\":10,\"x\":1,\"y\":1}', ?2, 1)",
              (images[p % len(images)], pid))
c.commit()
print(len(rows))
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;

let dbPath = '';
let filesRoot = '';
const emptyHashes = () => execFileSync('sqlite3', ['-cmd', '.timeout 60000', dbPath, 'PRAGMA foreign_keys = ON; DELETE FROM file_hashes; DELETE FROM duplicate_groups;']);

/** Scrolls the element to its end in steps of `step` px a frame; the frame intervals. */
const scrollThrough = (page, selector, step, settle) => page.evaluate(async ({ selector, step, settle }) => {
  const el = document.querySelector(selector);
  const gaps = [];
  let last = performance.now();
  for (let i = 0; i < 4000 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
    el.scrollTop += step;
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (settle && i % 50 === 0) await new Promise((r) => setTimeout(r, 0));
  }
  return { gaps, rows: el.querySelectorAll('[data-testid="dedup-set"]').length, top: el.scrollTop };
}, { selector, step, settle });

const rows = await withHost((dataDir, home) => {
  generatedLibrary(FILES)(dataDir);
  dbPath = join(dataDir, 'libraries', 'default.db');
  filesRoot = join(home, 'files');
  const n = execFileSync('python3', ['-c', PREPARE, dbPath, filesRoot, String(PAIRS), String(PERSONS)], { encoding: 'utf8' }).trim();
  console.error(`[dedup_pane] ${n} files on disk, ${PAIRS} pairs, ${PERSONS} persons`);
}, (startUrl) => withBootedPage(startUrl, async (page) => {
  // The scope the pane sends for the all-files view: every file but the Live Photos' videos.
  const ids = execFileSync('sqlite3', [dbPath, "SELECT id FROM afiles WHERE id NOT IN (SELECT live_photo_video_id FROM afiles WHERE media_subtype = 'live_photo' AND live_photo_video_id IS NOT NULL)"], { encoding: 'utf8', maxBuffer: 64 << 20 })
    .trim().split('\n').map(Number);
  const pane = [];
  const plain = [];
  const scanning = [];
  for (let run = 0; run < RUNS; run++) {
    emptyHashes();
    await page.evaluate(() => {
      // Whether the pane shows the scan going on (its progress) before the sets.
      window.__sawScanning = false;
      const watch = new MutationObserver(() => {
        if (document.querySelector('[data-testid="dedup-scanning"] [data-testid="scan-spinner"]')) window.__sawScanning = true;
      });
      watch.observe(document.body, { childList: true, subtree: true });
      window.__stopWatch = () => watch.disconnect();
    });
    const t0 = Date.now();
    await page.click('[data-testid="dedup-button"]');
    if (run > 0) await page.click('[data-testid="dedup-rescan"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedup-set"]').length > 0, null, { timeout: 600000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    pane.push(Date.now() - t0);
    scanning.push(await page.evaluate(() => (window.__stopWatch(), window.__sawScanning)));
    await page.click('[data-testid="dedup-close"]');

    emptyHashes();
    plain.push(await page.evaluate(async (fileIds) => {
      const ipc = window.__VYX_IPC__;
      const t = performance.now();
      const keepRules = { folderIds: [], preferFormat: 'raw', preferredDate: 'modifiedEarliest', preferredSize: 'largestDimensions' };
      await ipc.invoke('dedup_start_scan', { params: null, collectionId: null, fileIds, keepRules, groupRawPairs: false });
      for (;;) {
        await new Promise((r) => setTimeout(r, 1000));
        const s = await ipc.invoke('dedup_get_scan_status');
        if (!s.isScanning) break;
      }
      const sets = await ipc.invoke('dedup_list_groups', { page: 1, pageSize: 0, sortBy: 'count_desc', filter: 'all', groupRawPairs: false });
      await new Promise((r) => requestAnimationFrame(() => r()));
      window.__setCount = sets.length;
      return performance.now() - t;
    }, ids));
  }
  const sets = await page.evaluate(() => window.__setCount);
  const t = Date.now();
  execFileSync('bash', ['-c', `find '${filesRoot}' -type f -print0 | xargs -0 b3sum > /dev/null`]);
  const b3 = Date.now() - t;

  // The set list scrolled through (the window stays at most 200 rows; more sets come 100 at a time).
  await page.click('[data-testid="dedup-button"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="dedup-set"]').length > 0, null, { timeout: 600000 });
  const setScroll = await scrollThrough(page, '[data-testid="dedup-sets"]', 400, false);
  await page.click('[data-testid="dedup-close"]');

  // The people view's list, paged in while scrolled.
  await page.evaluate(() => {
    const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const config = p._s.get('configStore');
    if (config?.settings) config.settings.face = { ...(config.settings.face ?? {}), enabled: true };
  });
  let personGaps = [];
  if (await page.$('[data-testid="rail-6"]')) {
    await page.click('[data-testid="rail-6"]');
    await page.waitForSelector('[data-testid^="person-row-"]', { timeout: 120000 });
    personGaps = (await scrollThrough(page, '[data-testid="person-list"]', 200, true)).gaps;
  }
  return { pane: median(pane), plain: median(plain), sets, b3, setGaps: setScroll.gaps, setRows: setScroll.rows, personGaps,
    scanning: scanning.every(Boolean) };
}));

console.log(`\nduplicates pane, ${FILES} files of 32 bytes, ${PAIRS} byte-identical pairs (${rows.sets} sets), median of ${RUNS}`);
console.log('| measure | pane | plain page | ratio | goal |');
console.log('|---|---|---|---|---|');
console.log(`| button to first sets painted | ${ms(rows.pane)} | ${ms(rows.plain)} | ${(rows.pane / rows.plain).toFixed(2)} × | ≤ 1.2 × |`);
console.log(`| b3sum of the same files | ${ms(rows.b3)} | | | |`);
console.log(`| the scanning view before the sets | ${rows.scanning ? 'shown every run' : 'NOT SHOWN'} | | | shown |`);
console.log(`| scrolling ${rows.sets} sets, frame p95 | ${ms(pct(rows.setGaps, 95))} (${rows.setGaps.length} frames, ≤ ${rows.setRows} rows in the page) | | | ≤ 33 ms |`);
if (rows.personGaps.length)
  console.log(`| ${PERSONS} persons paged in while scrolling, frame p95 | ${ms(pct(rows.personGaps, 95))} (${rows.personGaps.length} frames) | | | ≤ 33 ms |`);
else console.log('| persons | the people view is not offered (face recognition off) | | | |');
