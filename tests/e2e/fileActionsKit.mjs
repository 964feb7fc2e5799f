// What the file-action suites share: JPEG fixtures, polling, and an album added and scanned on
// the real back end until its grid shows the files named.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { addAndScanAlbum, ipc, pinia } from './harness.mjs';

export const TIMEOUT = 30000;
export const SCAN_TIMEOUT = 60000;

export function jpegs(dir, names) {
  names.forEach((n, i) => execFileSync('convert', ['-size', '64x48', `xc:rgb(${40 + i * 30},${200 - i * 20},90)`, join(dir, n)]));
}

export async function until(check, what, ms = TIMEOUT) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Adds and scans the album; its grid shows exactly the files named. */
export async function openAlbum(page, dir, files) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.waitForSelector('[data-testid="welcome-page"], [data-testid="content"][data-ready="true"]', { timeout: TIMEOUT });
  await addAndScanAlbum(page, dir, 'Actions');
  await page.waitForFunction(() => window.__scanFinished, null, { timeout: SCAN_TIMEOUT });
  await page.waitForFunction((names) => {
    const shown = [...document.querySelectorAll('[data-testid="tile"]')].map((t) => t.textContent);
    return shown.length === names.length && names.every((n) => shown.some((t) => t.includes(n)));
  }, files, { timeout: TIMEOUT });
  const info = await ipc(page, 'get_library_info', { id: await pinia(page, 'libraryStore', 'return store._libraryId') });
  return info.dbFilePath ?? info.db_file_path;
}
export const onDisk = (dir) => readdirSync(dir).filter((n) => n.endsWith('.jpg')).sort();
