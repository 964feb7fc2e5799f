// The interface on the real back end: an album of a few pictures is added, scanned through the
// scan queue, and its files appear in the grid with their thumbnails.
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { test, run, withBrowser, openApp, keepScreenshot, assertEqual, addAndScanAlbum } from './harness.mjs';

const TIMEOUT = 30000;

// A plain RGB PNG of one colour.
function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4); ihdr[8] = 8; ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

test('a new album is scanned and its pictures fill the grid', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyx-e2e-album-'));
  const colours = [[200, 60, 60], [60, 160, 80], [60, 90, 200], [220, 180, 40], [150, 60, 180], [40, 170, 170]];
  colours.forEach((c, i) => writeFileSync(join(dir, `picture-${i + 1}.png`), png(160 + i * 20, 120, c)));
  try {
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await addAndScanAlbum(page, dir, 'Pictures');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tile-image"]').length === 6, null, { timeout: TIMEOUT });
      assertEqual(await page.textContent('[data-testid="content-title"] button'), 'Pictures', 'title');
      await keepScreenshot(page, 'real-album-grid');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

await run();
