// Organising many files at once on the real back end, over an album of 12 JPEGs: the tagging
// dialog by "T" on three selected files (a nested tag made inside it), a removal of the shown tag
// in the tags view, and a failed apply that keeps the dialog open; each checked in the library file.
import { mkdtempSync, rmSync } from 'node:fs';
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

await run();
