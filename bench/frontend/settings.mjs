// How fast the settings window opens and answers: the built interface in Chromium with its real
// back end (the loopback test host) over the grid benchmark's generated library of 100,000 files.
// Measures: Ctrl+, in the main window to the settings window's General tab painted, beside a plain
// page of the same size opened as a popup (the floor; median of five each); a theme changed in
// the settings window to its theme applied in the main window (p95 of 30), and of that the event's
// arrival in the main window; a backup of the library through the backup dialog, beside `zip -q`
// of the same database file (median of three); and "Manage libraries…" to the library's count and
// size shown.
// Each theme change starts once the main window has painted the one before. The settings window
// opened by Ctrl+, is a popup that this browser runs on the main page's renderer thread; the
// program gives each window a web process of its own, so the goal is read with the settings page
// opened again in a page of its own (the popup's figure is reported beside it).
// Prints one table. Run by `make bench`; not part of CI.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { generatedLibrary, requireBuilt, withBootedPage, withHost } from './host.mjs';

requireBuilt('settings', ['vyx_test_host', 'bench/frontend/grid_bench_library']);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;
const painted = (page, selector) => page.evaluate((sel) => new Promise((resolve) => {
  const poll = () => (document.querySelector(sel) ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(poll));
  poll();
}), selector);

const rows = await withHost((dataDir) => {
  generatedLibrary(100000)(dataDir);
  console.error('[settings] library ready');
}, (startUrl, home) => withBootedPage(startUrl, async (main) => {
  const context = main.context();
  const out = [];

  // Ctrl+, to the General tab, and the floor: a plain page of the same size in a popup.
  const opens = [];
  const floors = [];
  for (let i = 0; i < 5; i++) {
    const t0 = Date.now();
    const opened = context.waitForEvent('page');
    await main.keyboard.press('Control+Comma');
    const settings = await opened;
    await painted(settings, '[data-testid="settings-tab-general"]');
    opens.push(Date.now() - t0);
    await settings.close();
    await main.waitForTimeout(500);
    const f0 = Date.now();
    const blank = context.waitForEvent('page');
    await main.evaluate(() => window.open('/__vyx/bench-floor', '_blank', 'width=640,height=640'));
    const plain = await blank;
    await plain.waitForLoadState('load');
    await painted(plain, 'body');
    floors.push(Date.now() - f0);
    await plain.close();
    await main.waitForTimeout(300);
  }
  out.push({ name: 'Ctrl+, to the General tab painted', value: median(opens), floor: median(floors), target: 1.5 });

  // A theme changed in the settings window to applied in the main window: p95 of 30, and of that
  // the event's arrival in main.
  const themeChanges = async (settings) => {
    await painted(settings, '[data-testid="settings-tab-general"]');
    await settings.selectOption('[data-testid="appearance-select"]', '1');
    const applied = [];
    const received = [];
    await main.evaluate(() => {
      window.__benchReceived = [];
      if (!window.__benchListening) window.__VYX_IPC__.listen('settings-darkTheme-changed', () => window.__benchReceived.push(performance.timeOrigin + performance.now()));
      window.__benchListening = true;
    });
    for (let i = 0; i < 30; i++) {
      const theme = String((i % 13) + 1);
      const wait = main.evaluate(() => new Promise((resolve) => {
        const before = document.documentElement.getAttribute('data-theme');
        window.__benchReceived = [];
        const obs = new MutationObserver(() => {
          if (document.documentElement.getAttribute('data-theme') === before) return;
          obs.disconnect();
          const at = performance.timeOrigin + performance.now();
          // Answered once the page is painted with it, so that the next change starts from a main
          // window at rest.
          requestAnimationFrame(() => setTimeout(() => resolve({ at, received: window.__benchReceived[0] ?? at }), 0));
        });
        obs.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
      }));
      await main.waitForTimeout(50);
      const t0 = await settings.evaluate((v) => {
        const sel = document.querySelector('[data-testid="theme-select"]');
        const t = performance.timeOrigin + performance.now();
        sel.value = v;
        sel.dispatchEvent(new Event('change'));
        return t;
      }, theme);
      const { at, received: got } = await wait;
      applied.push(at - t0);
      received.push(got - t0);
    }
    return { applied: pct(applied, 95), received: pct(received, 95) };
  };
  // As Ctrl+, opens it: a popup of the main page, which this browser runs on the main page's
  // renderer thread, so that the settings window's own restyle holds up the main window's event.
  const opened = context.waitForEvent('page');
  await main.keyboard.press('Control+Comma');
  const popup = await opened;
  const shared = await themeChanges(popup);
  out.push({ name: 'theme changed in settings to applied in main, settings as a popup on main\'s thread (p95 of 30)', value: shared.applied, floor: null, target: null });
  out.push({ name: 'of it, the event taken up in main (p95 of 30)', value: shared.received, floor: null, target: null });
  // The same window in a page of its own, with its own renderer as the program gives each window
  // a web process of its own: the goal's row.
  const url = popup.url();
  await popup.close();
  await main.waitForTimeout(500);
  const settings = await context.newPage();
  await settings.setViewportSize({ width: 640, height: 640 });
  await settings.goto(url);
  const own = await themeChanges(settings);
  out.push({ name: 'theme changed in settings to applied in main, settings in its own renderer (p95 of 30)', value: own.applied, floor: null, target: 50 });
  out.push({ name: 'of it, the event taken up in main (p95 of 30)', value: own.received, floor: null, target: null });

  // A backup through the dialog, beside zip -q of the same database file.
  await settings.click('[data-testid="settings-tab-6"]');
  const db = join(home, '.local/share/com.vorenta.vyx/libraries/default.db');
  const backups = [];
  const zips = [];
  for (let i = 0; i < 3; i++) {
    const dest = join(home, `bench-${i}.zip`);
    await settings.evaluate((d) => fetch('/__vyx/ctl/dialogs?answers=' + encodeURIComponent(JSON.stringify([d]))), dest);
    await settings.click('[data-testid="backup-open"]');
    await settings.waitForSelector('[data-testid="backup-entry"]');
    const t0 = Date.now();
    await settings.click('[data-testid="backup-start"]');
    await settings.waitForSelector('[data-testid="backup-dialog"]', { state: 'detached', timeout: 300000 });
    backups.push(Date.now() - t0);
    const z = join(home, `zip-${i}.zip`);
    const z0 = Date.now();
    execFileSync('zip', ['-q', '-j', z, db]);
    zips.push(Date.now() - z0);
    rmSync(dest, { force: true });
    rmSync(z, { force: true });
  }
  out.push({ name: 'backup of the 100,000-file library through the dialog', value: median(backups), floor: median(zips), target: 1.2 });
  await settings.close();

  // The library manager over the same library: its count and size.
  if (!(await main.$('[data-testid="library-menu-button"]'))) await main.click('[data-testid="rail-1"]');
  const m0 = Date.now();
  await main.click('[data-testid="library-menu-button"]');
  await main.click('[data-testid="library-menu-manage"]');
  await main.waitForFunction(() => {
    const s = document.querySelector('[data-testid="library-stats"]');
    return s && /\d/.test(s.textContent) && !/Calculating/.test(s.textContent);
  }, null, { timeout: 120000 });
  const managed = Date.now() - m0;
  const stats = (await main.textContent('[data-testid="library-stats"]')).trim();
  out.push({ name: `"Manage libraries…" to the statistics shown: "${stats}"`, value: managed, floor: null, target: null });
  return out;
}));

console.log('| measure | value | floor | ratio | target |');
console.log('|---|---|---|---|---|');
for (const r of rows) {
  const ratio = r.floor ? r.value / r.floor : null;
  const met = r.floor ? ratio <= r.target : r.value <= r.target;
  const goal = r.target == null ? '-' : `${r.floor ? `≤ ${r.target} × floor` : `≤ ${r.target} ms`} ${met ? 'met' : 'MISSED'}`;
  console.log(`| ${r.name} | ${ms(r.value)} | ${r.floor == null ? '-' : ms(r.floor)} | ${ratio == null ? '-' : ratio.toFixed(2)} | ${goal} |`);
}
