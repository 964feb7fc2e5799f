// Face indexing on the real back end: the face stand-ins of tests/fixtures/make_face_models.py
// go into the host's models folder for this suite, an album of 12 photos with painted faces of
// three identities (tests/fixtures/make_face_photos.py) is scanned, index_faces runs through the
// page's IPC bridge while the page follows face_index_progress, cluster_progress and
// face_index_finished, and get_persons_page lists three persons of four photos each with their
// portraits, which are decoded and kept as artifacts.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, openApp, keepScreenshot, assert, assertEqual, addAndScanAlbum, ipc } from './harness.mjs';

const TIMEOUT = 60000;
const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '../fixtures');
const FACE_MODELS = ['det_500m.onnx', 'w600k_mbf.onnx'];

test('indexing faces of three identities makes three persons with portraits', async () => {
  const work = mkdtempSync(join(tmpdir(), 'vyx-e2e-faces-'));
  const models = process.env.VYX_MODELS_DIR;
  assert(models, 'tests/e2e/run sets VYX_MODELS_DIR');
  try {
    execFileSync('/usr/bin/python3', [join(fixtures, 'make_face_models.py'), join(work, 'stand-ins')]);
    for (const f of FACE_MODELS) copyFileSync(join(work, 'stand-ins', 'models', f), join(models, f));
    const photos = join(work, 'photos');
    execFileSync('/usr/bin/python3', [join(fixtures, 'make_face_photos.py'), photos, '12', '3']);
    await withBrowser(async (context) => {
      const page = await openApp(context, '/');
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await addAndScanAlbum(page, photos, 'Faces');
      await page.waitForFunction(() => window.__scanFinished === true, null, { timeout: TIMEOUT });
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="tile-image"]')].filter((t) => t.naturalWidth > 0).length >= 12,
        null, { timeout: TIMEOUT });
      await page.evaluate(() => {
        window.__faces = { progress: [], cluster: [], finished: [] };
        window.__VYX_IPC__.listen('face_index_progress', (e) => window.__faces.progress.push(e.payload || e));
        window.__VYX_IPC__.listen('cluster_progress', (e) => window.__faces.cluster.push(e.payload || e));
        window.__VYX_IPC__.listen('face_index_finished', (e) => window.__faces.finished.push(e.payload || e));
      });
      assertEqual(await ipc(page, 'index_faces', { clusterEpsilon: 0.03 }), null, 'index_faces answers at once');
      await page.waitForFunction(() => window.__faces.finished.length > 0, null, { timeout: TIMEOUT });
      const events = await page.evaluate(() => window.__faces);
      assertEqual(events.finished, [{ total_faces: 12, total_persons: 12, cancelled: false }], 'face_index_finished');
      assertEqual(events.progress.map((p) => `${p.current}/${p.total} ${p.phase}`),
        ['0/12 indexing', '10/12 indexing', '12/12 indexing', '12/12 clustering'], 'face_index_progress');
      const phases = [...new Set(events.cluster.map((c) => c.phase))];
      assertEqual(phases.filter((p) => p !== 'converged'), ['graph', 'iterate', 'assign', 'thumbnail'], 'cluster_progress phases');
      const last = events.cluster[events.cluster.length - 1];
      assertEqual(last, { phase: 'thumbnail', current: 3, total: 3 }, 'the last cluster_progress');
      assertEqual(await ipc(page, 'is_face_indexing'), [false, null], 'is_face_indexing after the job');

      const page1 = await ipc(page, 'get_persons_page', { request: { sort: 0, offset: 0, limit: 100, search: '' } });
      assertEqual(page1.persons.length, 3, 'three persons');
      assertEqual(page1.persons.map((p) => p.count), [4, 4, 4], 'four photos each');
      const dir = process.env.VYX_E2E_ARTIFACTS || join(here, '../../build/e2e-artifacts');
      mkdirSync(dir, { recursive: true });
      for (const [i, p] of page1.persons.entries()) {
        assert(typeof p.thumbnail === 'string' && p.thumbnail.length % 4 === 0, `${p.name} has a Base64 portrait`);
        const jpeg = Buffer.from(p.thumbnail, 'base64');
        assertEqual([jpeg[0], jpeg[1]], [0xff, 0xd8], `${p.name}'s portrait is a JPEG`);
        const file = join(dir, `face-index-person-${i + 1}.jpg`);
        writeFileSync(file, jpeg);
        const size = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim();
        assertEqual(size, '44 44', `${p.name}'s portrait size`);
      }
      await keepScreenshot(page, 'face-index');
    });
  } finally {
    for (const f of FACE_MODELS) rmSync(join(models, f), { force: true });
    rmSync(work, { recursive: true, force: true });
  }
});

await run();
