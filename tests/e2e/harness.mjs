// The end-to-end harness: Debian's chromium driven by playwright-core against the loopback test
// host that tests/e2e/run started. A spec file calls test(name, fn) for each case and ends with
// `await run()`; the runner adds up the "N passed, N failed" lines of all specs.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../src-vite/package.json'));
const { chromium } = require('playwright-core');

export const startUrl = process.env.VYX_E2E_START_URL;
export const origin = process.env.VYX_E2E_ORIGIN;
if (!startUrl || !origin) throw new Error('run the specs through tests/e2e/run');

// Without the background-networking flags chromium tries to reach outside hosts.
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const cases = [];
export function test(name, fn) { cases.push({ name, fn }); }

export function assert(cond, message) { if (!cond) throw new Error(message || 'assertion failed'); }
export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message || 'not equal'}: got ${a}, expected ${e}`);
}

// A fresh browser profile per case; the page is opened through the start URL (session cookie).
export async function withBrowser(fn) {
  const profile = mkdtempSync(join(tmpdir(), 'vyx-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VYX_CHROMIUM || '/usr/bin/chromium',
    args: chromiumArgs,
    headless: true,
  });
  try {
    // Only the test host may be reached: any other request fails at once.
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + '/') || url.startsWith('data:') || url.startsWith('blob:') ||
          url.startsWith('http://localhost:' + new URL(origin).port + '/')) return route.continue();
      return route.abort();
    });
    return await fn(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

export async function openApp(context, path = '/') {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(startUrl + '&path=' + encodeURIComponent(path));
  await page.waitForFunction(() => !!window.__VYX_IPC__);
  return page;
}

export async function run() {
  let passed = 0, failed = 0;
  for (const c of cases) {
    const started = Date.now();
    try {
      await c.fn();
      passed++;
      console.log(`ok   ${c.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}
