// Organising many files at once on the real back end, over albums of up to 12 JPEGs: the tagging
// dialog by "T" on three selected files (a nested tag made inside it), a removal of the shown tag
// in the tags view, a failed apply that keeps the dialog open, the metadata dialog and the XMP
// sidecars (read back with exiftool), and the collections tray with the collection dialog; each
// checked in the library file.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, sql, pinia } from './harness.mjs';
import { TIMEOUT, jpegs, openAlbum, until } from './fileActionsKit.mjs';

const TWELVE = Array.from({ length: 12 }, (_v, i) => `p${String(i + 1).padStart(2, '0')}.jpg`);
const links = (db, tag) =>
  sql(db, `SELECT f.name FROM afile_tags ft JOIN afiles f ON f.id = ft.file_id JOIN atags t ON t.id = ft.tag_id WHERE t.name = '${tag}' ORDER BY f.name`)
    .split('\n').filter(Boolean);

// Before any page script: the bridge's socket answers a refusal for a command named in
// window.__refuseOnce, once, in place of the back end (as a failing disk or database would).
function refusals() {
  const Real = window.WebSocket;
  window.__refuseOnce = {};
  window.WebSocket = class extends Real {
    send(text) {
      let m = null;
      try { m = JSON.parse(text); } catch { /* not a call */ }
      const why = m && window.__refuseOnce[m.cmd];
      if (why === undefined || why === null) return super.send(text);
      delete window.__refuseOnce[m.cmd];
      setTimeout(() => this.onmessage?.({ data: JSON.stringify({ kind: 'reply', id: m.id, ok: false, value: why }) }), 0);
    }
  };
}
const refuseOnce = (page, cmd, why) => page.evaluate(([c, w]) => (window.__refuseOnce[c] = w), [cmd, why]);

async function selectFirst(page, n) {
  await page.click('[data-index="0"]');
  for (let i = 1; i < n; i++) await page.click(`[data-index="${i}"]`, { modifiers: ['Control'] });
  await page.waitForFunction((k) => document.querySelector('[data-testid="selection-count"]')?.textContent.trim() === `${k} selected`, n, { timeout: TIMEOUT });
}
const tileName = (page, i) => page.$eval(`[data-index="${i}"]`, (e) => e.textContent.trim());

test('"T" on three files tags them with a nested tag made in the dialog; the tags view loses a file whose tag is removed', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  jpegs(dir, TWELVE);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, TWELVE);
      await selectFirst(page, 3);
      const chosen = [];
      for (let i = 0; i < 3; i++) chosen.push(await tileName(page, i));

      await page.keyboard.press('t');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
      await page.waitForSelector('[data-testid="tagging-empty"]', { timeout: TIMEOUT });
      // A top tag, then a child of it, both made here: the new ones are ticked for the files.
      await page.click('[data-testid="tagging-new"]');
      const box = await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT });
      await box.fill('Trips');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid^="tagging-row-"][data-pending="add"]', { timeout: TIMEOUT });
      const parentId = Number((await page.$eval('[data-testid^="tagging-row-"]', (e) => e.dataset.testid)).split('-').pop());
      await page.hover(`[data-testid="tagging-row-${parentId}"]`);
      await page.click(`[data-testid="tagging-row-${parentId}"] [data-testid="tagging-add-child"]`);
      const child = await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT });
      await child.fill('Rome');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid^="tagging-row-"][data-pending="add"]').length === 2, null, { timeout: TIMEOUT });
      // The parent is not wanted on the files: one press takes its pending add away.
      await page.click(`[data-testid="tagging-row-${parentId}"] [data-testid="tagging-name"]`);
      await keepScreenshot(page, 'organize-tagging-dialog');
      await page.click('[data-testid="tagging-ok"]');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await until(() => links(db, 'Rome').length === 3, 'three links to Rome');
      assertEqual(links(db, 'Trips'), [], 'the parent was not applied');
      assertEqual(sql(db, "SELECT t.name FROM atags t JOIN atags p ON p.id = t.parent_id WHERE p.name = 'Trips'"), 'Rome', 'Rome is under Trips');
      const tagged = links(db, 'Rome');
      for (const n of chosen) assert(tagged.some((t) => n.includes(t)), `${n} is tagged`);

      // The tags view lists Rome's three files; Rome removed from one of them takes it off the list.
      const romeId = Number(sql(db, "SELECT id FROM atags WHERE name = 'Rome'"));
      await page.keyboard.press('Escape');
      await pinia(page, 'configStore', 'store.main.sidebarIndex = 4');
      await pinia(page, 'libraryStore', `store.tag.id = ${romeId}; store.tag.activateTick++`);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 3, null, { timeout: TIMEOUT });
      await page.click('[data-index="0"]');
      const first = await tileName(page, 0);
      await page.keyboard.press('t');
      await page.waitForSelector(`[data-testid="tagging-row-${romeId}"][data-state="all"]`, { timeout: TIMEOUT });
      await page.click(`[data-testid="tagging-row-${romeId}"] [data-testid="tagging-name"]`);
      await page.click('[data-testid="tagging-ok"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 2, null, { timeout: TIMEOUT });
      await until(() => links(db, 'Rome').length === 2, 'two links left');
      assert(!links(db, 'Rome').some((n) => first.includes(n)), `${first} left the tag`);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a refused apply keeps the dialog open with its changes and the message; nothing is linked', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  jpegs(dir, TWELVE.slice(0, 3));
  try {
    await withBrowser(async (context) => {
      await context.addInitScript(refusals);
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, TWELVE.slice(0, 3));
      await page.click('[data-index="0"]');
      await page.keyboard.press('Shift+T');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
      await page.click('[data-testid="tagging-new"]');
      const box = await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT });
      await box.fill('Zürich');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid^="tagging-row-"][data-pending="add"]', { timeout: TIMEOUT });
      const id = Number(sql(db, "SELECT id FROM atags WHERE name = 'Zürich'"));
      await refuseOnce(page, 'apply_tags_to_files', 'Error while applying tags to files: disk I/O error');
      await page.click('[data-testid="tagging-ok"]');
      await page.waitForSelector('[data-testid="tagging-error"]', { timeout: TIMEOUT });
      assertEqual(await page.textContent('[data-testid="tagging-error"]'), 'Could not save metadata', 'the message');
      assertEqual(await page.getAttribute(`[data-testid="tagging-row-${id}"]`, 'data-pending'), 'add', 'the change is kept');
      assertEqual(links(db, 'Zürich'), [], 'nothing linked');
      // The next OK goes through.
      await page.click('[data-testid="tagging-ok"]');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await until(() => links(db, 'Zürich').length === 1, 'the link once the apply went through');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('"M" edits the title and description of two files, and "Save Metadata to XMP" writes them with the tags to the sidecars', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  jpegs(dir, TWELVE.slice(0, 4));
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, TWELVE.slice(0, 4));
      await selectFirst(page, 2);
      const two = [await tileName(page, 0), await tileName(page, 1)];
      // A nested tag on both, through the dialog.
      await page.keyboard.press('t');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
      await page.click('[data-testid="tagging-new"]');
      await (await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT })).fill('Lazio');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid^="tagging-row-"][data-pending="add"]', { timeout: TIMEOUT });
      const parentId = Number(sql(db, "SELECT id FROM atags WHERE name = 'Lazio'"));
      await page.hover(`[data-testid="tagging-row-${parentId}"]`);
      await page.click(`[data-testid="tagging-row-${parentId}"] [data-testid="tagging-add-child"]`);
      await (await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT })).fill('Forum');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid^="tagging-row-"][data-pending="add"]').length === 2, null, { timeout: TIMEOUT });
      await page.click(`[data-testid="tagging-row-${parentId}"] [data-testid="tagging-name"]`);
      await page.click('[data-testid="tagging-ok"]');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await until(() => links(db, 'Forum').length === 2, 'both tagged');

      await page.keyboard.press('m');
      await page.waitForSelector('[data-testid="metadata-dialog"]', { timeout: TIMEOUT });
      await page.fill('[data-testid="metadata-e_title"]', 'Forum at dusk');
      await page.fill('[data-testid="metadata-comments"]', 'Walked there\nafter dinner');
      await keepScreenshot(page, 'organize-metadata-dialog');
      await page.click('[data-testid="metadata-save"]');
      await page.waitForSelector('[data-testid="metadata-dialog"]', { state: 'detached', timeout: TIMEOUT });
      const rows = () => sql(db, "SELECT name || '=' || COALESCE(e_title, '') || '=' || replace(COALESCE(comments, ''), char(10), '/') FROM afiles WHERE e_title IS NOT NULL ORDER BY name");
      await until(() => rows().split('\n').filter(Boolean).length === 2, 'two rows with the title');
      assertEqual(rows().split('\n').sort(), two.map((n) => `${n.match(/p\d+\.jpg/)[0]}=Forum at dusk=Walked there/after dinner`).sort(), 'title and description');

      await page.click('[data-index="0"]', { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="save-xmp"]');
      const sidecars = () => readdirSync(dir).filter((n) => n.toLowerCase().endsWith('.xmp'));
      await until(() => sidecars().length === 2, 'two sidecars');
      for (const x of sidecars()) {
        const [read] = JSON.parse(execFileSync('exiftool', ['-j', '-XMP-dc:Title', '-XMP-dc:Description', '-XMP-dc:Subject', '-XMP-lr:HierarchicalSubject', join(dir, x)], { encoding: 'utf8' }));
        assertEqual(read.Title, 'Forum at dusk', `${x} dc:title`);
        assertEqual(String(read.Description).replace(/\r?\n/g, '/'), 'Walked there/after dinner', `${x} dc:description`);
        const subjects = [].concat(read.Subject ?? []);
        assert(subjects.includes('Forum'), `${x} dc:subject holds Forum: ${JSON.stringify(read.Subject)}`);
        assertEqual([].concat(read.HierarchicalSubject ?? []), ['Lazio|Forum'], `${x} lr:hierarchicalSubject`);
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

/** Drops the files onto a tray target as the grid's drag hands them over. */
const dropOnTray = (page, selector, fileIds) => page.evaluate(([sel, ids]) => {
  const target = document.querySelector(sel);
  const dt = new DataTransfer();
  dt.setData('application/x-vyx-files', JSON.stringify({ fileIds: ids }));
  for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
}, [selector, fileIds]);
const collectionRows = (db) => sql(db, "SELECT c.name || '=' || (SELECT COUNT(*) FROM acollections_files cf WHERE cf.collection_id = c.id) FROM acollections c ORDER BY c.sort_order").split('\n').filter(Boolean);

test('five files dropped on the empty tray make a collection of five; the dialog takes two out; a drag reorders the tray', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  jpegs(dir, TWELVE);
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, TWELVE);
      await pinia(page, 'configStore', 'store.leftPanel.show = true; store.main.sidebarIndex = 1; store.collectionTray.expanded = true; store.collectionTray.height = 320');
      await page.waitForSelector('[data-testid="collection-empty"]', { timeout: TIMEOUT });
      assert((await page.textContent('[data-testid="collection-empty"]')).includes('Drag photos and videos here'), 'the drop hint');
      const ids = sql(db, 'SELECT id FROM afiles ORDER BY id LIMIT 5').split('\n').map(Number);
      await dropOnTray(page, '[data-testid="collection-empty"]', ids);
      await until(() => collectionRows(db).join() === 'Collection 1=5', 'a collection of five');
      await page.waitForFunction(() => document.querySelector('[data-testid="collection-count"]')?.textContent.trim() === '5', null, { timeout: TIMEOUT });
      const first = Number(sql(db, "SELECT id FROM acollections WHERE name = 'Collection 1'"));

      // The collection listed; two of its files taken out through the dialog.
      await page.click(`[data-testid="collection-row-${first}"]`);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 5, null, { timeout: TIMEOUT });
      await selectFirst(page, 2);
      await page.keyboard.press('b');
      await page.waitForSelector(`[data-testid="collection-dialog-row-${first}"][data-state="all"]`, { timeout: TIMEOUT });
      await page.click(`[data-testid="collection-dialog-row-${first}"]`);
      await keepScreenshot(page, 'organize-collection-dialog');
      await page.click('[data-testid="collection-dialog-ok"]');
      await page.waitForSelector('[data-testid="collection-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await until(() => collectionRows(db).join() === 'Collection 1=3', 'three left');
      await page.waitForFunction(() => document.querySelector('[data-testid="collection-count"]')?.textContent.trim() === '3', null, { timeout: TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 3, null, { timeout: TIMEOUT });

      // A second collection by New, then the tray reordered by a drag of its rows.
      await page.keyboard.press('Escape');
      await page.click('[data-testid="collection-new"]');
      await until(() => collectionRows(db).length === 2, 'a second collection');
      assertEqual(collectionRows(db)[1], 'Collection 2=0', 'New names it from the count up');
      await page.keyboard.press('Escape');
      await page.click('[data-testid="collection-menu"]');
      await page.click('[data-context-menu] [data-menu-id="collection-reorder"]');
      const second = Number(sql(db, "SELECT id FROM acollections WHERE name = 'Collection 2'"));
      const from = await page.$eval(`[data-testid="collection-row-${second}"]`, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
      const to = await page.$eval(`[data-testid="collection-row-${first}"]`, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + 2 }; });
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(from.x, from.y + ((to.y - from.y) * i) / 10);
      await page.mouse.up();
      await until(() => collectionRows(db).join() === 'Collection 2=0,Collection 1=3', 'the new order stored');
      await keepScreenshot(page, 'organize-collection-tray');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Each organising command refused once by the back end: the user is told, and nothing changed.
const REFUSALS = [
  { cmd: 'create_tag', text: 'Could not save the tag name', where: '[data-testid="tagging-name-error"]',
    act: async (page) => {
      await page.keyboard.press('t');
      await page.waitForSelector('[data-testid="tagging-dialog"]', { timeout: TIMEOUT });
      await page.click('[data-testid="tagging-new"]');
      await (await page.waitForSelector('[data-testid="tag-name-input"]', { timeout: TIMEOUT })).fill('Refused tag');
      await page.keyboard.press('Enter');
    },
    state: (db) => sql(db, "SELECT COUNT(*) FROM atags WHERE name = 'Refused tag'") },
  { cmd: 'edit_file_metadata', text: 'Could not save metadata', where: '[data-testid="metadata-error"]',
    act: async (page) => {
      await page.keyboard.press('m');
      await page.fill('[data-testid="metadata-e_title"]', 'Refused title');
      await page.click('[data-testid="metadata-save"]');
    },
    state: (db) => sql(db, "SELECT COUNT(*) FROM afiles WHERE e_title = 'Refused title'") },
  { cmd: 'create_collection', text: 'Could not save the collection name', where: '[data-testid="toasts-center"], [data-testid="toasts-corner"]',
    act: async (page) => {
      await pinia(page, 'configStore', 'store.leftPanel.show = true; store.collectionTray.expanded = true');
      await page.click('[data-testid="collection-new"]');
    },
    state: (db) => sql(db, 'SELECT group_concat(name) FROM acollections') },
];

test('each organising command refused once tells the user and changes nothing', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-organize-'));
  jpegs(dir, TWELVE.slice(0, 2));
  try {
    await withBrowser(async (context) => {
      await context.addInitScript(refusals);
      const page = await openApp(context, '/');
      const db = await openAlbum(page, dir, TWELVE.slice(0, 2));
      for (const r of REFUSALS) {
        await page.click('[data-index="0"]');
        const before = r.state(db);
        await refuseOnce(page, r.cmd, `Error: ${r.cmd} refused by the disk`);
        await r.act(page);
        await page.waitForFunction(([sel, text]) => [...document.querySelectorAll(sel)].some((e) => e.textContent.includes(text)), [r.where, r.text], { timeout: TIMEOUT });
        assertEqual(r.state(db), before, `${r.cmd}: nothing changed`);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForTimeout(300);
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
