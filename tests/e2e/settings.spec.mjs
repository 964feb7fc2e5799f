// The settings window and the library manager on the real back end. The settings window is
// opened from the main window and caught as the popup page it is; folder and file choices are
// answered through the test host's dialog queue. Covered: a theme set there reaching the main
// window and the next start; the metadata switch kept off against a window with an older copy;
// the thumbnail cache and the library data moved and back; a backup of two libraries restored as
// renamed copies; unused thumbnails cleaned; the library manager; and an update found on a
// loopback release server, whose bad signature fails the install. No request leaves loopback.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, ipc, onHostPage, pinia, startHost, sql } from './harness.mjs';
import { TIMEOUT, jpegs, openAlbum, until } from './fileActionsKit.mjs';

const queueDialog = (page, ...answers) => page.evaluate((a) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify(a))).then((r) => r.json()), answers);
const text = (page, sel) => page.textContent(sel).then((t) => (t ?? '').trim());

async function booted(page) {
  await page.waitForSelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]', { timeout: TIMEOUT });
}

/** Opens the settings window from the main window: the popup page, once its tabs are there. */
async function openSettings(context, main, tab) {
  const opened = context.waitForEvent('page', { timeout: TIMEOUT });
  await main.click('[data-testid="open-settings"]');
  const settings = await opened;
  await settings.setViewportSize({ width: 640, height: 640 });
  await settings.waitForSelector('[data-testid="settings-tabs"]', { timeout: TIMEOUT });
  await recordToasts(settings);
  if (tab !== undefined) await showTab(settings, tab);
  return settings;
}
async function showTab(settings, tab) {
  await settings.click(`[data-testid="settings-tab-${tab}"]`);
  await settings.waitForSelector(`[data-testid="settings-content"][data-tab="${tab}"]`, { timeout: TIMEOUT });
}
// Every toast a window shows is recorded, so that a short one is not missed on a loaded machine;
// those already shown count too (a window's first toast may come while it opens).
const recordToasts = (page) => page.evaluate(() => {
  window.__toasts = [];
  const note = () => {
    for (const el of document.querySelectorAll('[role="status"]')) if (!window.__toasts.includes(el.textContent)) window.__toasts.push(el.textContent);
  };
  note();
  new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
});
async function toastSeen(page, words) {
  try {
    await page.waitForFunction((w) => (window.__toasts ?? []).some((t) => t.includes(w)), words, { timeout: TIMEOUT });
  } catch (e) {
    throw new Error(`"${words}" not shown; the toasts were: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
  }
}
const fileCount = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }).filter((n) => /\.(webp|jpg|png)$/.test(String(n))).length : 0);

/**
 * The IPC socket of the window `label`, passed through to the real back end, except that a command
 * given to `failOnce` is answered with a failure the next time the window sends it (without the
 * back end hearing of it), and that `hold(message)` may keep the back end's messages to the
 * window back until the promise it answers settles (a slow step seen from the window).
 * Set up before the window opens.
 */
async function routeIpc(context, label, { hold } = {}) {
  const failing = new Set();
  await context.routeWebSocket((url) => url.pathname === '/__vyx/ipc' && url.searchParams.get('label') === label, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const msg = JSON.parse(String(text));
      if (msg.cmd && failing.delete(msg.cmd)) ws.send(JSON.stringify({ kind: 'reply', id: msg.id, ok: false, value: `${msg.cmd} failed in the test` }));
      else server.send(text);
    });
    let chain = Promise.resolve();
    server.onMessage((text) => {
      chain = chain.then(() => (hold ? hold(JSON.parse(String(text))) : null)).then(() => ws.send(text));
    });
  });
  return { failOnce: (cmd) => failing.add(cmd) };
}

test('a theme chosen in the settings window reaches the main window, is stored and survives a reload; every tab shows', async () => {
  await withBrowser(async (context) => {
    const main = await openApp(context, '/');
    await booted(main);
    const settings = await openSettings(context, main, 0);
    await settings.selectOption('[data-testid="appearance-select"]', '1');
    await settings.selectOption('[data-testid="theme-select"]', '7');
    await main.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dracula', null, { timeout: TIMEOUT });
    const stored = await main.evaluate(() => JSON.parse(localStorage.getItem('configStore')).settings.darkTheme);
    assertEqual(stored, 7, 'stored dark theme');
    await main.reload();
    await booted(main);
    assertEqual(await main.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dracula', 'theme after the reload');

    // Tab walks the tabs in their order, wrapping; each one is kept as a screenshot.
    const order = [];
    for (let i = 0; i < 9; i++) {
      const tab = await settings.getAttribute('[data-testid="settings-content"]', 'data-tab');
      order.push(Number(tab));
      await keepScreenshot(settings, `settings-tab-${tab}`);
      await settings.keyboard.press('Tab');
      await settings.waitForFunction((t) => document.querySelector('[data-testid="settings-content"]').dataset.tab !== t, tab, { timeout: TIMEOUT });
    }
    assertEqual(order, [0, 2, 3, 4, 9, 5, 6, 7, 8], 'tab order');
    assertEqual(await settings.getAttribute('[data-testid="settings-content"]', 'data-tab'), '0', 'Tab wraps to the first tab');
    // The About tab shows the package and build time of the real back end.
    await showTab(settings, 8);
    await settings.waitForFunction(() => document.querySelector('[data-testid="about-version"]')?.textContent.trim(), null, { timeout: TIMEOUT });
    assert((await text(settings, '[data-testid="about-built"]')).length > 0, 'build time shown');
  });
});

test('the metadata switch turned off stays off against a settings window with an older copy; a rescan imports no sidecar rating', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-settings-xmp-'));
  try {
    jpegs(dir, ['rated.jpg']);
    writeFileSync(join(dir, 'rated.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
      + '<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="5"/></rdf:RDF></x:xmpmeta>');
    await withBrowser(async (context) => {
      const main = await openApp(context, '/');
      await booted(main);
      let settings = await openSettings(context, main, 9);
      await settings.click('[data-testid="import-xmp-toggle"]');
      await main.waitForFunction(() => JSON.parse(localStorage.getItem('configStore')).settings.importXmpSidecars === false, null, { timeout: TIMEOUT });
      // The settings window starts again from a copy stored before the change.
      await settings.evaluate(() => {
        const c = JSON.parse(localStorage.getItem('configStore'));
        c.settings.importXmpSidecars = true;
        localStorage.setItem('configStore', JSON.stringify(c));
      });
      await settings.reload();
      await settings.waitForSelector('[data-testid="settings-tabs"]', { timeout: TIMEOUT });
      await main.evaluate(() => {
        const c = JSON.parse(localStorage.getItem('configStore'));
        c.settings.importXmpSidecars = false;
        localStorage.setItem('configStore', JSON.stringify(c));
      });
      const db = await openAlbum(main, dir, ['rated.jpg']);
      assertEqual(sql(db, "SELECT coalesce(rating, 0) FROM afiles WHERE name = 'rated.jpg'"), '0', 'the sidecar rating is not imported');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the thumbnail cache moves to a chosen folder with its progress and back; the library data moves and resets', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-settings-cache-'));
  const album = join(dir, 'Album');
  const cache = join(dir, 'cache');
  const data = join(dir, 'data');
  mkdirSync(album);
  mkdirSync(cache);
  mkdirSync(data);
  try {
    jpegs(album, Array.from({ length: 12 }, (_, i) => `c${i}.jpg`));
    await withBrowser(async (context) => {
      // Once the first copying report of the move has reached the window, the back end's further
      // messages are held back until the dialog, showing the move on its way, was kept as a
      // screenshot.
      let midway = null;
      const seen = new Promise((resolve, reject) => {
        midway = { resolve };
        setTimeout(() => reject(new Error('no copying report of the move')), 2 * TIMEOUT);
      });
      await routeIpc(context, 'settings', {
        hold: (m) => {
          if (midway.release) return midway.release;
          const p = m.kind === 'channel' ? m.message : null;
          if (p?.phase === 'copying' && p.completed < p.total) {
            midway.release = new Promise((release) => (midway.go = release));
            midway.resolve(p);
          }
          return null;
        },
      });
      const main = await openApp(context, '/');
      await booted(main);
      await openAlbum(main, album, Array.from({ length: 12 }, (_, i) => `c${i}.jpg`));
      await until(async () => (await ipc(main, 'get_thumbnail_cache_migration_count')) >= 12, 'the thumbnails of the album');
      // Enough files for the move to report on its way (copies of a thumbnail, taken away after).
      const thumbs = (await ipc(main, 'get_thumbnail_cache_location')).path;
      const [thumb] = execFileSync('find', [thumbs, '-type', 'f', '-regextype', 'egrep', '-regex', '.*\\.(jpg|png|webp)'], { encoding: 'utf8' }).split('\n').filter(Boolean);
      assert(thumb, 'a thumbnail to copy');
      for (let i = 0; i < 400; i++) copyFileSync(thumb, join(dirname(thumb), `eeeeeeeeeeeeeeee${String(i).padStart(16, '0')}${extname(thumb)}`));
      const settings = await openSettings(context, main, 6);
      await queueDialog(settings, cache);
      await settings.click('[data-testid="cache-change"]');
      await settings.waitForSelector('[data-testid="cache-move-status"][data-status="ready"]', { timeout: TIMEOUT });
      await keepScreenshot(settings, 'settings-cache-move-ready');
      await settings.click('[data-testid="cache-move-start"]');
      const report = await seen;
      await settings.waitForFunction((r) => document.querySelector('[data-testid="cache-move-count"]')?.textContent.includes(`${r.completed} of ${r.total}`), report, { timeout: TIMEOUT });
      assertEqual(await settings.getAttribute('[data-testid="cache-move-status"]', 'data-phase'), 'copying', 'the phase shown mid-way');
      await keepScreenshot(settings, 'settings-cache-move-midway');
      midway.go();
      await settings.waitForSelector('[data-testid="cache-move-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await toastSeen(settings, 'Thumbnail cache location changed successfully');
      const moved = await ipc(settings, 'get_thumbnail_cache_location');
      assert(moved.custom === true && moved.path.startsWith(cache), `custom location: ${JSON.stringify(moved)}`);
      assert(fileCount(cache) >= 12, `thumbnails in the new folder: ${fileCount(cache)}`);
      assertEqual(await settings.getAttribute('[data-testid="cache-location"]', 'data-custom'), '1', 'shown as custom');
      // The main window's grid reads its thumbnails from there.
      await main.reload();
      await booted(main);
      await main.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile"] img')].some((i) => i.naturalWidth > 0), null, { timeout: TIMEOUT });

      await settings.click('[data-testid="cache-reset"]');
      await settings.waitForSelector('[data-testid="cache-move-status"][data-status="ready"]', { timeout: TIMEOUT });
      await settings.click('[data-testid="cache-move-start"]');
      await settings.waitForSelector('[data-testid="cache-move-dialog"]', { state: 'detached', timeout: TIMEOUT });
      assertEqual((await ipc(settings, 'get_thumbnail_cache_location')).custom, false, 'back at the default location');
      execFileSync('find', [thumbs, '-type', 'f', '-name', 'eeeeeeeeeeeeeeee*', '-delete']);

      // The library data: the explanation, the folder, the move; then the reset.
      const before = await text(settings, '[data-testid="db-location"]');
      await queueDialog(settings, data);
      await settings.click('[data-testid="db-change"]');
      await settings.click('[data-testid="msgbox-ok"]');
      await toastSeen(settings, 'Library data has been moved successfully');
      assert((await text(settings, '[data-testid="db-location"]')).startsWith(data), 'the new data folder is shown');
      assert(readdirSync(data).some((n) => n.endsWith('.db')), `databases in the new folder: ${readdirSync(data)}`);
      await settings.click('[data-testid="db-reset"]');
      await settings.click('[data-testid="msgbox-ok"]');
      await toastSeen(settings, 'Library data has been moved back to the default location');
      assertEqual(await text(settings, '[data-testid="db-location"]'), before, 'the default folder again');
      assertEqual(await ipc(settings, 'is_using_custom_db_storage'), false, 'no custom data folder');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('two libraries backed up to a ZIP come back as renamed copies; clean-up frees an unused thumbnail', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-settings-backup-'));
  const album = join(dir, 'Gone');
  mkdirSync(album);
  try {
    jpegs(album, ['g1.jpg', 'g2.jpg', 'g3.jpg']);
    await withBrowser(async (context) => {
      const main = await openApp(context, '/');
      await booted(main);
      // A library gets its database when it is first opened.
      const second = await ipc(main, 'add_library', { name: 'Second' });
      const first = (await ipc(main, 'get_app_config')).current_library_id;
      await ipc(main, 'switch_library', { id: second.id });
      await ipc(main, 'switch_library', { id: first });
      await main.reload();
      await booted(main);
      await openAlbum(main, album, ['g1.jpg', 'g2.jpg', 'g3.jpg']);
      const settings = await openSettings(context, main, 6);

      const zip = join(dir, 'Two.zip');
      await queueDialog(settings, zip);
      await settings.click('[data-testid="backup-open"]');
      await settings.waitForFunction(() => document.querySelectorAll('[data-testid="backup-entry"]').length === 2, null, { timeout: TIMEOUT });
      await keepScreenshot(settings, 'settings-backup');
      await settings.click('[data-testid="backup-start"]');
      await toastSeen(settings, 'Backup saved to');
      assert(existsSync(zip), 'the archive was written');

      await queueDialog(settings, zip);
      await settings.click('[data-testid="restore-open"]');
      await settings.click('[data-testid="restore-choose"]');
      await settings.waitForFunction(() => document.querySelectorAll('[data-testid="restore-conflict"]').length === 2, null, { timeout: TIMEOUT });
      await keepScreenshot(settings, 'settings-restore');
      await settings.click('[data-testid="restore-start"]');
      await toastSeen(settings, 'Restore completed. 2 libraries restored:');
      const names = (await ipc(settings, 'get_app_config')).libraries.map((l) => l.name).sort();
      assert(names.length === 4 && names.filter((n) => / \(\d+\)$/.test(n)).length === 2, `renamed copies: ${names}`);

      // A thumbnail no record refers to (as a regenerated one leaves behind), old enough to be
      // nobody's in the making.
      const thumbs = (await ipc(main, 'get_thumbnail_cache_location')).path;
      const files = execFileSync('find', [thumbs, '-type', 'f', '-regextype', 'egrep', '-regex', '.*\\.(jpg|png|gif|webp|bmp|avif)'], { encoding: 'utf8' })
        .split('\n').filter(Boolean);
      assert(files.length >= 3, `thumbnails of the album: ${files.length}`);
      copyFileSync(files[0], join(dirname(files[0]), `ffffffffffffffff0000000000000000${extname(files[0])}`));
      execFileSync('find', [thumbs, '-type', 'f', '-exec', 'touch', '-d', '10 minutes ago', '{}', '+']);
      await settings.click('[data-testid="cleanup-open"]');
      await settings.waitForSelector('[data-testid="cleanup-result"]', { timeout: TIMEOUT });
      const freed = Number(await settings.getAttribute('[data-testid="cleanup-result"]', 'data-files'));
      assertEqual(freed, 1, 'files cleaned');
      assert((await text(settings, '[data-testid="cleanup-result"]')).startsWith('Freed '), 'the freed size is told');
      await settings.keyboard.press('Escape');
      await settings.waitForSelector('[data-testid="cleanup-panel"]', { state: 'detached', timeout: TIMEOUT });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the library manager creates, renames, hides, reorders, switches to and removes a library', async () => {
  await withBrowser(async (context) => {
    const main = await openApp(context, '/');
    await booted(main);
    const openManager = async () => {
      // The library menu heads the side panel, which an empty library keeps closed.
      if (!(await main.$('[data-testid="library-menu-button"]'))) await main.click('[data-testid="rail-1"]');
      await main.click('[data-testid="library-menu-button"]');
      await main.click('[data-testid="library-menu-manage"]');
      await main.waitForSelector('[data-testid="manage-libraries"]', { timeout: TIMEOUT });
    };
    const rows = () => main.$$eval('[data-testid="library-name"]', (els) => els.map((e) => e.textContent.trim()));
    const row = (name) => `[data-testid="library-row"]:has([data-testid="library-name"]:text-is("${name}"))`;
    await openManager();
    await main.click('[data-testid="library-new"]');
    await main.fill('[data-testid="library-new-input"]', 'Travel');
    await main.press('[data-testid="library-new-input"]', 'Enter');
    await main.waitForSelector(row('Travel'), { timeout: TIMEOUT });
    assertEqual(await main.getAttribute(row('Travel'), 'data-selected'), '1', 'the new library is selected');
    await main.click(`${row('Travel')} [data-testid="library-menu-open"]`);
    await main.click(`${row('Travel')} [data-testid="library-rename"]`);
    await main.fill('[data-testid="library-name-input"]', 'Trips');
    await main.press('[data-testid="library-name-input"]', 'Enter');
    await main.waitForSelector(row('Trips'), { timeout: TIMEOUT });
    await main.click(`${row('Trips')} [data-testid="library-menu-open"]`);
    await main.click(`${row('Trips')} [data-testid="library-hide"]`);
    await main.waitForSelector(`${row('Trips')} [data-testid="library-hidden"]`, { timeout: TIMEOUT });
    // Dragging the new library above the first reorders the registry.
    const from = await main.locator(`${row('Trips')} [data-testid="library-handle"]`).boundingBox();
    const to = await main.locator('[data-testid="library-row"]').first().boundingBox();
    await main.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await main.mouse.down();
    await main.mouse.move(from.x + from.width / 2, to.y + 2, { steps: 20 });
    await main.mouse.up();
    await until(async () => (await ipc(main, 'get_app_config')).libraries[0].name === 'Trips', 'the new order stored');
    assertEqual((await rows())[0], 'Trips', 'shown first');
    await main.waitForFunction(() => [...document.querySelectorAll('[data-testid="library-stats"]')].every((s) => !/Calculating/.test(s.textContent)), null, { timeout: TIMEOUT });
    await keepScreenshot(main, 'settings-library-manager');

    await main.click(row('Trips'));
    await main.click('[data-testid="library-switch"]');
    await main.waitForSelector('[data-testid="manage-libraries"]', { state: 'detached', timeout: TIMEOUT });
    await until(async () => (await pinia(main, 'libraryStore', 'return store._libraryId')) === (await ipc(main, 'get_app_config')).libraries[0].id, 'the switch');
    await booted(main);

    // Removing the current library moves the manager's result to the new current one.
    await openManager();
    await main.click(`${row('Trips')} [data-testid="library-menu-open"]`);
    await main.click(`${row('Trips')} [data-testid="library-remove"]`);
    await main.click('[data-testid="msgbox-ok"]');
    await until(async () => !(await rows()).includes('Trips'), 'the removal');
    const cfg = await ipc(main, 'get_app_config');
    assertEqual(await main.getAttribute(`[data-library-id="${cfg.current_library_id}"]`, 'data-selected'), '1', 'the new current one is selected');
    await main.keyboard.press('Escape');
    await main.waitForSelector('[data-testid="manage-libraries"]', { state: 'detached', timeout: TIMEOUT });
    await until(async () => (await pinia(main, 'libraryStore', 'return store._libraryId')) === cfg.current_library_id, 'back on the current library');
  });
});

test('each command that fails once shows its toast, and the window goes on working', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-settings-fail-'));
  try {
    await withBrowser(async (context) => {
      const inMain = await routeIpc(context, 'main');
      const inSettings = await routeIpc(context, 'settings');
      const main = await openApp(context, '/');
      await booted(main);
      await recordToasts(main);
      // Opening: the cache location.
      inSettings.failOnce('get_thumbnail_cache_location');
      const settings = await openSettings(context, main);
      await toastSeen(settings, 'get_thumbnail_cache_location failed in the test');
      // The multilingual model: its activation fails, or (not installed) its download, agreed to;
      // the selector goes back.
      await showTab(settings, 5);
      const installed = (await ipc(settings, 'get_image_search_model_status'))?.multilingualAvailable === true;
      const modelCommand = installed ? 'set_image_search_model' : 'download_multilingual_image_search_model';
      inSettings.failOnce(modelCommand);
      if (!installed) await queueDialog(settings, true);
      await settings.selectOption('[data-testid="search-model-select"]', '1');
      await toastSeen(settings, `${modelCommand} failed in the test`);
      await settings.waitForFunction(() => document.querySelector('[data-testid="search-model-select"]').value === '0', null, { timeout: TIMEOUT });
      await showTab(settings, 6);

      // A backup fails and the dialog stays for a second try, which writes the archive.
      const zip = join(dir, 'Fail.zip');
      inSettings.failOnce('backup_databases');
      await queueDialog(settings, zip);
      await settings.click('[data-testid="backup-open"]');
      await settings.waitForSelector('[data-testid="backup-entry"]', { timeout: TIMEOUT });
      await settings.click('[data-testid="backup-start"]');
      await toastSeen(settings, 'backup_databases failed in the test');
      assert(!existsSync(zip), 'no archive after the failure');
      await queueDialog(settings, zip);
      await settings.click('[data-testid="backup-start"]');
      await toastSeen(settings, 'Backup saved to');
      assert(existsSync(zip), 'the archive of the second try');

      // A restore fails; the dialog closes with Escape.
      inSettings.failOnce('restore_databases');
      await queueDialog(settings, zip);
      await settings.click('[data-testid="restore-open"]');
      await settings.click('[data-testid="restore-choose"]');
      await settings.waitForSelector('[data-testid="restore-start"]:not([disabled])', { timeout: TIMEOUT });
      await settings.click('[data-testid="restore-start"]');
      await toastSeen(settings, 'restore_databases failed in the test');
      await settings.keyboard.press('Escape');
      await settings.waitForSelector('[data-testid="restore-start"]', { state: 'detached', timeout: TIMEOUT });

      // The data folder's move fails and the data stays where it was.
      const before = await text(settings, '[data-testid="db-location"]');
      inSettings.failOnce('change_db_storage_dir');
      await queueDialog(settings, dir);
      await settings.click('[data-testid="db-change"]');
      await settings.click('[data-testid="msgbox-ok"]');
      await toastSeen(settings, 'change_db_storage_dir failed in the test');
      assertEqual(await text(settings, '[data-testid="db-location"]'), before, 'the data folder is unchanged');

      // The cache move fails: its dialog says why, and Cancel closes it.
      inSettings.failOnce('change_thumbnail_cache_location');
      await queueDialog(settings, dir);
      await settings.click('[data-testid="cache-change"]');
      await settings.waitForSelector('[data-testid="cache-move-status"][data-status="ready"]', { timeout: TIMEOUT });
      await settings.click('[data-testid="cache-move-start"]');
      await toastSeen(settings, 'change_thumbnail_cache_location failed in the test');
      await settings.waitForFunction(() => document.querySelector('[data-testid="cache-move-status"]')?.textContent.includes('change_thumbnail_cache_location failed in the test'), null, { timeout: TIMEOUT });
      assertEqual(await settings.getAttribute('[data-testid="cache-move-status"]', 'data-status'), 'ready', 'the move may be started again');
      await settings.click('[data-testid="cache-move-cancel"]');
      await settings.waitForSelector('[data-testid="cache-move-dialog"]', { state: 'detached', timeout: TIMEOUT });
      assertEqual((await ipc(settings, 'get_thumbnail_cache_location')).custom, false, 'the cache is where it was');

      // The window still works: a theme chosen now reaches the main window.
      await showTab(settings, 0);
      await settings.selectOption('[data-testid="appearance-select"]', '1');
      await settings.selectOption('[data-testid="theme-select"]', '11');
      await main.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dim', null, { timeout: TIMEOUT });

      // The library manager, in the main window: each change fails once, then is made.
      if (!(await main.$('[data-testid="library-menu-button"]'))) await main.click('[data-testid="rail-1"]');
      await main.click('[data-testid="library-menu-button"]');
      await main.click('[data-testid="library-menu-manage"]');
      await main.waitForSelector('[data-testid="manage-libraries"]', { timeout: TIMEOUT });
      const row = (name) => `[data-testid="library-row"]:has([data-testid="library-name"]:text-is("${name}"))`;
      const create = async (name) => {
        await main.click('[data-testid="library-new"]');
        await main.fill('[data-testid="library-new-input"]', name);
        await main.press('[data-testid="library-new-input"]', 'Enter');
      };
      inMain.failOnce('add_library');
      await create('Failing');
      await toastSeen(main, 'add_library failed in the test');
      await create('Kept');
      await main.waitForSelector(row('Kept'), { timeout: TIMEOUT });
      for (const [cmd, item] of [['edit_library', 'library-rename'], ['hide_library', 'library-hide'], ['remove_library', 'library-remove']]) {
        inMain.failOnce(cmd);
        await main.click(`${row('Kept')} [data-testid="library-menu-open"]`);
        await main.click(`${row('Kept')} [data-testid="${item}"]`);
        if (item === 'library-rename') {
          await main.fill('[data-testid="library-name-input"]', 'Renamed');
          await main.press('[data-testid="library-name-input"]', 'Enter');
        }
        if (item === 'library-remove') await main.click('[data-testid="msgbox-ok"]');
        await toastSeen(main, `${cmd} failed in the test`);
        await main.waitForSelector(row('Kept'), { timeout: TIMEOUT });
      }
      assertEqual(await main.$(`${row('Kept')} [data-testid="library-hidden"]`), null, 'not hidden after the failure');
      // After the failures the manager still removes the library.
      await main.click(`${row('Kept')} [data-testid="library-menu-open"]`);
      await main.click(`${row('Kept')} [data-testid="library-remove"]`);
      await main.click('[data-testid="msgbox-ok"]');
      await main.waitForSelector(row('Kept'), { state: 'detached', timeout: TIMEOUT });
      await keepScreenshot(main, 'settings-manager-after-failures');
      await main.keyboard.press('Escape');
      await main.waitForSelector('[data-testid="manage-libraries"]', { state: 'detached', timeout: TIMEOUT });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// ---- updates ------------------------------------------------------------------------------
function makeUpdateRelease(root, origin, badSignature) {
  writeFileSync(join(root, 'vyx.tar.gz'), 'the update archive');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(root, 'k.pub'), '-s', join(root, 'k.sec')], { stdio: 'ignore' });
  writeFileSync(join(root, 'other.bin'), 'other bytes');
  execFileSync('minisign', ['-S', '-s', join(root, 'k.sec'), '-m', join(root, badSignature ? 'other.bin' : 'vyx.tar.gz')], { stdio: ['ignore', 'ignore', 'inherit'] });
  const sig = readFileSync(join(root, badSignature ? 'other.bin.minisig' : 'vyx.tar.gz.minisig')).toString('base64');
  writeFileSync(join(root, 'latest.json'), JSON.stringify({
    version: '9.9.9', notes: 'A test release', pub_date: '2026-01-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${origin}/vyx.tar.gz`, signature: sig } },
  }));
  return readFileSync(join(root, 'k.pub')).toString('base64');
}

async function startFileServer(root) {
  const child = spawn('/usr/bin/python3', ['-c', `
import http.server, socketserver, sys, functools
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
h.func.log_message = lambda *a: None
s = socketserver.TCPServer(('127.0.0.1', 0), h)
print(s.server_address[1], flush=True)
s.serve_forever()`, root], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the release server did not start')), 10000);
    child.stdout.once('data', (d) => { clearTimeout(timer); resolve(Number(String(d).trim())); });
  });
  return { origin: `http://127.0.0.1:${port}`, stop: () => child.kill() };
}

test('an update on a loopback release server is offered; its bad signature fails the install', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-e2e-settings-update-'));
  const release = join(root, 'release');
  mkdirSync(release);
  const server = await startFileServer(release);
  const key = makeUpdateRelease(release, server.origin, true);
  const host = await startHost(join(root, 'home'), {
    VYX_TEST_UPDATER_ENDPOINT: `${server.origin}/latest.json`, VYX_TEST_UPDATER_PUBKEY: key,
  });
  const refused = [];
  try {
    await withBrowser((shared) => onHostPage(shared.browser(), host, refused, async (main, context) => {
      await booted(main);
      const settings = await openSettings(context, main, 8);
      await settings.click('[data-testid="about-update"]');
      await settings.waitForFunction(() => document.body.innerText.includes('New version available: 9.9.9'), null, { timeout: TIMEOUT });
      await keepScreenshot(settings, 'settings-update-available');
      await settings.click('[data-testid="about-update"]');
      await toastSeen(settings, 'Failed to install update');
      assertEqual(await settings.getAttribute('[data-testid="about-update"]', 'data-status'), 'available', 'the update is offered again');
    }));
  } finally {
    host.stop();
    server.stop();
    rmSync(root, { recursive: true, force: true });
  }
  assertEqual(refused, [], 'requests that would have left loopback');
});

await run();
