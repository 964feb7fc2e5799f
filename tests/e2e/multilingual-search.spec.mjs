// The multilingual image-search model on the real back end: a second test host whose data folder
// holds the stand-in multilingual pair of tests/fixtures/make_ai_models.py (a Unigram tokenizer
// trained by sentencepiece and a text model over its pieces) beside the Default pair of
// VYX_MODELS_DIR. After an album of blue and red photos is embedded, the page chooses the
// multilingual model, searches for "ciel bleu" (the ids the text became, written by the host's
// VYX_DEBUG_TOKENS line, are the ones sentencepiece gives) and chooses the Default model again.
// No request leaves the host.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, run, withBrowser, assert, assertEqual, addAndScanAlbum, ipc, onHostPage, startHost } from './harness.mjs';

const TIMEOUT = 60000;

test('a text search runs through the multilingual tokenizer, and the Default model comes back', async () => {
  const standIns = process.env.VYX_AI_STAND_INS;
  assert(standIns, 'tests/e2e/run made the stand-in models');
  const { query, ids } = JSON.parse(readFileSync(join(standIns, 'expected.json'), 'utf8')).multilingual;
  const root = mkdtempSync(join(tmpdir(), 'vyx-e2e-multilingual-'));
  const home = join(root, 'home');
  const multi = join(home, '.local/share/com.vorenta.vyx/models/multilingual');
  mkdirSync(multi, { recursive: true });
  for (const f of ['text_model.onnx', 'tokenizer.json']) copyFileSync(join(standIns, 'multilingual', f), join(multi, f));
  const photos = join(root, 'photos');
  mkdirSync(photos);
  for (let i = 0; i < 8; i++) {
    const colour = i % 2 ? 'red' : 'blue';
    execFileSync('convert', ['-size', '160x120', `xc:${colour}`, '-attenuate', '0.5', '+noise', 'Gaussian',
      join(photos, `IMG_${i}_${colour}.jpg`)]);
  }
  const host = await startHost(home, { VYX_DEBUG_TOKENS: '1' });
  let stderr = '';
  host.child.stderr.on('data', (d) => (stderr += d));
  const refused = [];
  try {
    await withBrowser((shared) => onHostPage(shared.browser(), host, refused, async (page) => {
      await page.waitForSelector('[data-testid="welcome-page"]', { timeout: TIMEOUT });
      await page.evaluate(() => {
        window.__searchReady = 0;
        window.__VYX_IPC__.listen('index_finished', (e) => (window.__searchReady = (e.payload || e).search_ready));
      });
      await addAndScanAlbum(page, photos, 'Colours');
      await page.waitForFunction(() => window.__searchReady === 8, null, { timeout: TIMEOUT });
      assertEqual(await ipc(page, 'get_image_search_model_status'), { activeModel: 0, multilingualAvailable: true }, 'before');
      assertEqual(await ipc(page, 'set_image_search_model', { model: 1 }), { activeModel: 1, multilingualAvailable: true }, 'switched');
      const found = await ipc(page, 'search_similar_images', { params: { searchText: query, threshold: 0.1 }, libraryId: null });
      assertEqual(found.slice(0, 4).map((f) => f.name.split('_')[2]), Array(4).fill('blue.jpg'), `the first photos of "${query}"`);
      const line = /Text search token ids: \[([^\]]*)\]/.exec(stderr);
      assert(line, `the host wrote the ids of the search text (stderr: ${stderr.slice(-400)})`);
      assertEqual(line[1], ids.join(', '), 'the ids of the Unigram tokenizer against sentencepiece');
      assertEqual(await ipc(page, 'set_image_search_model', { model: 0 }), { activeModel: 0, multilingualAvailable: true }, 'back');
      assertEqual(await ipc(page, 'get_ai_initialization_status'), 'ready', 'the status after the switches');
    }));
    assertEqual(refused, [], 'requests that left the host');
  } finally {
    host.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

await run();
