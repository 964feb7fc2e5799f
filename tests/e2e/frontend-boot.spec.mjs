// The interface on the real back end: the main window boots to its first content, the settings
// window opens from it, and a language chosen there changes the texts of both windows.
import { test, run, withBrowser, openApp, assert, assertEqual } from './harness.mjs';

const TIMEOUT = 20000;

async function booted(page) {
  await page.waitForSelector('[data-testid="home"]', { timeout: TIMEOUT });
  await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached', timeout: TIMEOUT });
}

test('the main window boots, reports its stages and lifts the loading overlay', async () => {
  await withBrowser(async (context) => {
    const page = await openApp(context, '/');
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await booted(page);
    const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((m) => m.name));
    for (const m of ['startup-frontend-started', 'startup-language-ready', 'startup-app-mounted',
      'startup-window-shown', 'startup-library-state-ready', 'startup-first-content-ready']) {
      assert(marks.includes(m), `missing mark ${m}: ${JSON.stringify(marks)}`);
    }
    assertEqual(await page.textContent('[data-testid="open-settings"]').then((t) => t.trim()), 'Settings', 'English label');
    // The settings are stored for the next start, with the language chosen.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('configStore') || 'null'));
    assert(stored && stored.settings && stored.settings.languageInitialized === true, 'stored configuration');
    assertEqual(errors, [], 'page errors');
  });
});

test('the settings window opens, and a language chosen there reaches the main window', async () => {
  await withBrowser(async (context) => {
    const main = await openApp(context, '/');
    await booted(main);
    const opened = context.waitForEvent('page', { timeout: TIMEOUT });
    await main.click('[data-testid="open-settings"]');
    const settings = await opened;
    await settings.waitForSelector('[data-testid="settings"]', { timeout: TIMEOUT });
    const label = await settings.evaluate(() => window.__VYX_IPC__.label);
    assertEqual(label, 'settings', 'settings window label');
    assert(new URL(settings.url()).pathname === '/settings', `settings route: ${settings.url()}`);

    await settings.selectOption('[data-testid="language-select"]', 'de');
    await settings.waitForFunction(
      () => document.querySelector('[data-testid="settings"] h2')?.textContent?.trim() === 'Sprache',
      null, { timeout: TIMEOUT });
    await main.waitForFunction(
      () => document.querySelector('[data-testid="open-settings"]')?.textContent?.trim() === 'Einstellungen',
      null, { timeout: TIMEOUT });
    assertEqual(await main.textContent('[data-testid="welcome-title"]').then((t) => t.trim()),
      'Füge dein erstes Album hinzu', 'German welcome title');
    assertEqual(await main.evaluate(() => document.documentElement.lang), 'de', 'document language');

    // Back to English from the settings window: the main window follows again.
    await settings.selectOption('[data-testid="language-select"]', 'en');
    await main.waitForFunction(
      () => document.querySelector('[data-testid="open-settings"]')?.textContent?.trim() === 'Settings',
      null, { timeout: TIMEOUT });
  });
});

await run();
