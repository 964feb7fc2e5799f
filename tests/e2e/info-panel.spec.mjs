// The information panel and the status bar on the real back end: an album of the panel's
// fixtures (tests/fixtures/make_catalog_album.sh DIR info) is scanned; the panel opens from the
// toolbar and with I, shows the fixture's values formatted, reads the file's own details part by
// part (one request each, the older ones cancelled while the selection moves), offers a retry when
// the original went away, opens only http links (through the recording shell of the test host),
// draws the grey file's histogram, and the status bar's chooser stores its order. A quick save of
// a TIFF leaves its bytes alone. In mock mode the status bar counts 100,000 files.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, openMockApp, keepScreenshot, assert, assertEqual, pinia, addAndScanAlbum, startUrl } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 30000;
const SCAN_TIMEOUT = 90000;

const field = (page, key) => page.locator(`[data-testid="info-panel"] [data-testid="info-field-${key}"] [data-testid="info-value"]`);
// The value's text without its edit button's (an editable field ends with one).
async function fieldText(page, key) {
  const value = field(page, key);
  await value.waitFor({ timeout: TIMEOUT });
  return (await value.evaluate((v) => {
    const copy = v.cloneNode(true);
    copy.querySelectorAll('[data-testid^="info-edit-"]').forEach((b) => b.remove());
    return copy.textContent;
  })).trim();
}
async function waitField(page, key, text) {
  await page.waitForFunction(([k, want]) => {
    const v = document.querySelector(`[data-testid="info-panel"] [data-testid="info-field-${k}"] [data-testid="info-value"]`);
    return !!v && v.textContent.includes(want);
  }, [key, text], { timeout: TIMEOUT });
}
async function focusTile(page, name) {
  await page.locator('[data-testid="tile"]', { hasText: name }).first().click();
  await page.waitForFunction((n) => document.querySelector('[data-testid="info-title"]')?.textContent.trim() === n, name, { timeout: TIMEOUT });
}
// Every command the page sends, read off the IPC socket (the bridge itself is frozen).
const sent = [];
const everSent = [];
function recordCalls(page) {
  page.on('websocket', (ws) => ws.on('framesent', (f) => {
    try {
      const m = JSON.parse(f.payload);
      if (m && m.cmd) {
        sent.push([m.cmd, m.args]);
        everSent.push([m.cmd, m.args]);
      }
    } catch { /* not a command */ }
  }));
}
const clearCalls = () => sent.splice(0);
const callsOf = async (_page, cmd) => sent.filter(([n]) => n === cmd).map(([, a]) => a);
const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

test('the info panel and the status bar on a scanned album', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-info-'));
  const photos = join(root, 'Catalog');
  execFileSync(join(here, '../fixtures/make_catalog_album.sh'), [photos, 'info'], { stdio: 'inherit' });
  const info = join(photos, 'info');
  const pageErrors = [];
  try {
    await withBrowser(async (context) => {
      recordCalls(await context.newPage());
      const page = await openApp(context, '/');
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await addAndScanAlbum(page, info, 'Info');
      await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 8, null, { timeout: TIMEOUT });
      clearCalls();

      // The toolbar button and I open and close the panel.
      await page.locator('[data-testid="tile"]', { hasText: 'camera.jpg' }).first().click();
      await page.click('[data-testid="info-button"]');
      await page.waitForSelector('[data-testid="info-panel"]', { timeout: TIMEOUT });
      await page.click('[data-testid="info-close"]');
      await page.waitForSelector('[data-testid="info-panel"]', { state: 'detached', timeout: TIMEOUT });
      await page.keyboard.press('i');
      await page.waitForSelector('[data-testid="info-panel"]', { timeout: TIMEOUT });
      await focusTile(page, 'camera.jpg');

      // The default fields, formatted; the place comes from the reverse geocoder. None of them
      // needs the file's own details.
      assertEqual(await fieldText(page, 'organization.e_title'), 'Forum at dawn', 'title');
      assertEqual(await fieldText(page, 'capture.camera'), 'Canon EOS R5', 'camera');
      assertEqual(await fieldText(page, 'capture.lens'), 'RF24-105mm F4 L IS USM', 'lens');
      const exposure = await fieldText(page, 'capture.capture_settings');
      assert(exposure.includes('1/250') && exposure.includes('f/4') && exposure.includes('ISO 400'), `exposure: ${exposure}`);
      assert((await fieldText(page, 'location.geo_location')).endsWith('Italy'), 'the place ends with the country');
      assert((await fieldText(page, 'location.gps')).startsWith('41°54′'), 'GPS in degrees and minutes');
      assertEqual(await fieldText(page, 'file.dimension'), '640 × 480 · 4:3 (307,200 px)', 'dimensions');
      assertEqual((await callsOf(page, 'get_file_metadata_details')).length, 0, 'no details for the default fields');
      // The small map: "=" zooms in while the pointer is over it, the theme button flips the theme.
      await page.waitForSelector('[data-testid="info-map"][data-zoom="13"]', { timeout: TIMEOUT });
      await page.hover('[data-testid="info-map-canvas"]');
      await page.keyboard.press('=');
      await page.waitForSelector('[data-testid="info-map"][data-zoom="14"]', { timeout: TIMEOUT });
      await page.click('[data-testid="info-map-reset"]');
      await page.waitForSelector('[data-testid="info-map"][data-zoom="13"]', { timeout: TIMEOUT });
      await page.click('[data-testid="info-map-theme"]');
      assertEqual(await pinia(page, 'configStore', 'return store.infoPanel.mapTheme'), 1, 'satellite theme');
      await page.click('[data-testid="info-map-theme"]');
      await keepScreenshot(page, 'info-panel');

      // Show all: each open part sends one request; the source part loads when it is opened.
      await page.click('[data-testid="info-fields"]');
      await page.selectOption('[data-testid="info-fields-preset"]', 'all');
      await keepScreenshot(page, 'info-fields-dialog');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="info-fields-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await waitField(page, 'location.direction', 'N 359.6°');
      assertEqual(await fieldText(page, 'location.directionRef'), 'True north', 'direction reference');
      assert((await fieldText(page, 'capture.flash')).includes('Fired'), 'flash');
      assertEqual(await fieldText(page, 'capture.whiteBalance'), 'Manual', 'white balance');
      const sections = async () => (await callsOf(page, 'get_file_metadata_details')).map((a) => a.section).sort();
      assertEqual(await sections(), ['capture', 'location'], 'one request per open part');
      await page.click('[data-testid="info-section-toggle-source"]');
      await waitField(page, 'source.credit', 'Vyx tests');
      assertEqual(await sections(), ['capture', 'location', 'source'], 'the source part when opened');

      // The http link goes to the shell; the file: link of the next file is plain text.
      await page.click('[data-testid="info-rights-link"]');
      await page.waitForFunction(() => fetch('/__vyx/ctl/shell-log').then((r) => r.json())
        .then((log) => log.some((e) => e.action === 'open_uri' && e.target === 'https://example.invalid/rights')), null, { timeout: TIMEOUT });
      await focusTile(page, 'direction.jpg');
      await page.waitForSelector('[data-testid="info-rights-text"]', { timeout: TIMEOUT });
      assertEqual(await page.locator('[data-testid="info-rights-link"]').count(), 0, 'no link for file:');
      assertEqual((await page.textContent('[data-testid="info-rights-text"]')).trim(), 'file:///etc/passwd', 'the file: text');
      assertEqual(await fieldText(page, 'location.direction'), '', 'a direction of 400 shows nothing');
      assertEqual(await fieldText(page, 'location.directionRef'), 'Magnetic north', 'magnetic north');

      // Hide empty fields: no direction row, and no location part for a file without GPS.
      await pinia(page, 'configStore', 'store.infoPanel.hideEmptyFields = true');
      await page.waitForSelector('[data-testid="info-field-location.direction"]', { state: 'detached', timeout: TIMEOUT });
      await focusTile(page, 'dark.jpg');
      assertEqual(await page.locator('[data-testid="info-section-location"]').count(), 0, 'no location part without GPS');
      await pinia(page, 'configStore', 'store.infoPanel.hideEmptyFields = false');

      // The Live Photo: one tile; the panel switches to its movie and back, and plays the movie
      // while the pointer rests on the preview.
      await focusTile(page, 'live.jpg');
      assertEqual((await page.textContent('[data-testid="info-format"]')).trim(), 'LIVE', 'the pair is a Live Photo');
      await page.click('[data-testid="info-companion"]');
      await page.waitForFunction(() => document.querySelector('[data-testid="info-title"]')?.textContent.trim() === 'live.mov', null, { timeout: TIMEOUT });
      assertEqual(await page.locator('[data-testid="info-preview-histogram"]').count(), 0, 'a movie has no histogram');
      await page.click('[data-testid="info-companion"]');
      await page.waitForFunction(() => document.querySelector('[data-testid="info-title"]')?.textContent.trim() === 'live.jpg', null, { timeout: TIMEOUT });
      await page.hover('[data-testid="info-thumbnail"]');
      const motion = await page.waitForSelector('[data-testid="info-motion"]', { timeout: TIMEOUT });
      const motionSrc = decodeURIComponent(await motion.getAttribute('src'));
      assert(motionSrc.includes('/info/live.mov'), `the movie of the pair plays: ${motionSrc}`);
      await page.waitForFunction(() => (document.querySelector('[data-testid="info-motion"]')?.currentTime ?? 0) > 0.2, null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'info-live-photo');
      await page.mouse.move(5, 5);
      await page.waitForSelector('[data-testid="info-motion"]', { state: 'detached', timeout: TIMEOUT });

      // Holding → walks the list: the panel ends on the newest file, older requests cancelled.
      await focusTile(page, 'camera.jpg');
      clearCalls();
      for (let i = 0; i < 6; i++) await page.keyboard.down('ArrowRight');
      await page.keyboard.up('ArrowRight');
      await page.waitForTimeout(300);
      const focusedName = await page.evaluate(() => document.querySelector('[data-testid="tile"][data-active="true"]')?.querySelector('p')?.textContent.trim());
      const shown = (await page.textContent('[data-testid="info-title"]')).trim();
      if (focusedName) assertEqual(shown, focusedName, 'the panel shows the focused file');
      // A cancel may name a request sent before the walk began (the first file's).
      const asked = new Set(everSent.filter(([n]) => n === 'get_file_metadata_details').map(([, a]) => a.requestId));
      const cancelled = (await callsOf(page, 'cancel_file_metadata_requests')).flatMap((a) => a.requestIds);
      assert(cancelled.every((id) => asked.has(id)), `cancelled ids were asked: ${cancelled}`);
      // The file the walk stopped on has its details read once the focus rests.
      const stoppedOn = Number(await page.getAttribute('[data-testid="info-panel"] [data-file-id]', 'data-file-id'));
      const readStopped = async () => (await callsOf(page, 'get_file_metadata_details')).some((a) => a.fileId === stoppedOn);
      for (let i = 0; i < 50 && !(await readStopped()); i++) await page.waitForTimeout(100);
      assert(await readStopped(), 'the details of the file the walk stopped on are read');

      // The original goes away: the retry shows; back in place, retry shows its values.
      renameSync(join(info, 'camera.jpg'), join(root, 'away.jpg'));
      await focusTile(page, 'camera.jpg');
      await page.waitForSelector('[data-testid="info-retry"]', { timeout: TIMEOUT });
      renameSync(join(root, 'away.jpg'), join(info, 'camera.jpg'));
      await page.click('[data-testid="info-retry"]');
      await page.waitForSelector('[data-testid="info-retry"]', { state: 'detached', timeout: TIMEOUT });
      await waitField(page, 'location.direction', 'N 359.6°');

      // The grey file's histogram: one tone, drawn from the thumbnail.
      await focusTile(page, 'grey.png');
      await page.click('[data-testid="info-preview-histogram"]');
      await page.waitForSelector('[data-testid="histogram"][data-ready="true"]', { timeout: TIMEOUT });
      const luma = await page.getAttribute('[data-testid="histogram"] path[data-channel="luma"]', 'd');
      assert(luma && luma.length > 20, 'the luma curve is drawn');
      await keepScreenshot(page, 'info-histogram');
      await page.click('[data-testid="info-preview-thumbnail"]');

      // The status bar: the file's fields; the chooser reorders by dragging and restores.
      await page.waitForFunction(() => document.querySelector('[data-testid="status-field-name"]')?.textContent.includes('grey.png'), null, { timeout: TIMEOUT });
      assert((await page.textContent('[data-testid="status-summary"]')).includes('/ 8'), 'position of the focused file');
      await page.click('[data-testid="status-row"]', { button: 'right' });
      await page.click('[data-context-menu] [data-menu-id="statusbar-customize"]');
      await page.waitForSelector('[data-testid="status-fields-dialog"]', { timeout: TIMEOUT });
      const a = await page.locator('[data-testid="status-field-handle-camera"]').boundingBox();
      const b = await page.locator('[data-testid="status-field-handle-name"]').boundingBox();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 - 6, { steps: 3 });
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 25 });
      await page.mouse.move(b.x + b.width / 2, b.y - 2, { steps: 4 });
      await page.waitForTimeout(200);
      await page.mouse.up();
      await page.waitForFunction(() => {
        const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
        return p._s.get('configStore').settings.statusBarFields?.[0]?.key === 'camera';
      }, null, { timeout: TIMEOUT });
      await keepScreenshot(page, 'status-fields-dialog');
      await page.click('[data-testid="status-fields-restore"]');
      assertEqual(await pinia(page, 'configStore', 'return store.settings.statusBarFields[0].key'), 'name', 'defaults restored');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="status-fields-dialog"]', { state: 'detached', timeout: TIMEOUT });
      await keepScreenshot(page, 'status-bar');

      // Selection mode: "3 selected".
      await page.click('[data-testid="selection-button"]');
      for (const name of ['camera.jpg', 'direction.jpg', 'dark.jpg']) await page.locator('[data-testid="tile"]', { hasText: name }).first().click();
      await page.waitForFunction(() => document.querySelector('[data-testid="status-selection"]')?.textContent.startsWith('3 selected'), null, { timeout: TIMEOUT });
      await page.click('[data-testid="selection-button"]');

      // An empty list: the panel says no file is selected.
      await pinia(page, 'configStore', 'store.search.favoritesOnly = true');
      await page.waitForSelector('[data-testid="info-empty"]', { timeout: TIMEOUT });
      assert((await page.textContent('[data-testid="info-empty"]')).includes('No file selected'), 'empty title');
      await pinia(page, 'configStore', 'store.search.favoritesOnly = false');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 8, null, { timeout: TIMEOUT });

      // The unsaved-edits question's Save on a TIFF writes nothing: the bytes stay as they were.
      // A page of its own, so that nothing of the steps above is still on the way.
      await page.close();
      const fresh = await context.newPage();
      recordCalls(fresh);
      fresh.on('pageerror', (e) => pageErrors.push(String(e)));
      await fresh.setViewportSize({ width: 1280, height: 800 });
      await fresh.goto(startUrl + '&path=' + encodeURIComponent('/'));
      await fresh.waitForFunction(() => document.querySelectorAll('[data-testid="tile"]').length === 8, null, { timeout: TIMEOUT });
      await fresh.waitForTimeout(1000);
      const tif = join(info, 'edit.tif');
      const before = sha(tif);
      clearCalls();
      await fresh.locator('[data-testid="tile"]', { hasText: 'edit.tif' }).first().click();
      await fresh.waitForTimeout(300);
      await pinia(fresh, 'ui', `store.setActiveAdjustments(${JSON.stringify(tif)}, { brightness: 30 })`);
      // Files without a capture date may list in either order: the key moves towards the other files.
      const at = Number(await fresh.locator('[data-testid="tile"]', { hasText: 'edit.tif' }).first().getAttribute('data-index'));
      await fresh.keyboard.press(at > 0 ? 'ArrowLeft' : 'ArrowRight');
      await fresh.click('[role="dialog"] button:has-text("Save")');
      await fresh.waitForFunction(() => document.body.textContent.includes('Could not save the image'), null, { timeout: TIMEOUT });
      assertEqual(sha(tif), before, 'the TIFF is unchanged');
      assertEqual(await pinia(fresh, 'ui', 'return store.activeAdjustments.brightness'), 30, 'the edits are kept');
      assertEqual((await callsOf(fresh, 'edit_image')).length, 0, 'no edit sent');
      assertEqual(pageErrors, [], 'page errors');
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('mock mode, 100,000 files: the position with grouping and select all from the list total', async () => {
  await withBrowser(async (context) => {
    const page = await openMockApp(context, { albums: [{ id: 1, name: 'Trips', path: '/photos/trips' }], files: 100000, width: 1280, height: 800 });
    await page.waitForSelector('[data-testid="tile"]', { timeout: TIMEOUT });
    await page.click('[data-testid="tile"] >> nth=0');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.querySelector('[data-testid="status-summary"]')?.textContent.startsWith('100,000 / 100,000'), null, { timeout: TIMEOUT });
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.querySelector('[data-testid="status-summary"]')?.textContent.startsWith('1 / 100,000'), null, { timeout: TIMEOUT });
    const total = (await page.textContent('[data-testid="status-summary"]')).match(/\(([^)]+)\)/)[1];
    await page.click('[data-testid="selection-button"]');
    await page.keyboard.press('Control+a');
    await page.waitForFunction((size) => document.querySelector('[data-testid="status-selection"]')?.textContent === `100,000 selected (${size})`, total, { timeout: TIMEOUT });
    await keepScreenshot(page, 'status-bar-100000');
  });
});

await run();
