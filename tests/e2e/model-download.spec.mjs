// The multilingual model's download on the real back end: a second test host is pointed at the
// loopback release server (tests/fixtures/model_release_server.py) that serves copies of the
// stand-in text model and tokenizer of VYX_MODELS_DIR, with a checksum file signed at test time
// by Debian's minisign. The page calls the download through its IPC bridge, receives the
// progress events from "start" to "complete", and then the status answers that the
// multilingual model is there and it can be chosen. No request leaves the machine.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, withBrowser, assert, assertEqual, ipc, onHostPage, startHost } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TIMEOUT = 60000;

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// The release folder, signed under a key pair of this run; answers the public key's Base64.
function makeRelease(root) {
  const models = process.env.VYX_MODELS_DIR;
  copyFileSync(join(models, 'text_model.onnx'), join(root, 'text_model.onnx'));
  copyFileSync(join(models, 'tokenizer.json'), join(root, 'tokenizer.json'));
  writeFileSync(join(root, 'sha256sums.txt'),
    `${sha256(join(root, 'text_model.onnx'))}  text_model.onnx\n${sha256(join(root, 'tokenizer.json'))} *tokenizer.json\n`);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(root, 'k.pub'), '-s', join(root, 'k.sec')], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', join(root, 'k.sec'), '-m', join(root, 'sha256sums.txt')], { stdio: ['ignore', 'ignore', 'inherit'] });
  return readFileSync(join(root, 'k.pub')).toString('base64');
}

async function startReleaseServer(root) {
  const child = spawn('/usr/bin/python3', [join(here, '../fixtures/model_release_server.py'), root], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the release server did not start')), 10000);
    child.stdout.on('data', (d) => { clearTimeout(timer); resolve(Number(String(d).trim())); });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('the release server ended')); });
  });
  return { origin: `http://127.0.0.1:${port}`, stop: () => child.kill() };
}

test('the download installs the multilingual model, with its events, and it can be chosen', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vyx-e2e-download-'));
  const release = join(root, 'release');
  mkdirSync(release);
  const key = makeRelease(release);
  const server = await startReleaseServer(release);
  const host = await startHost(join(root, 'home'), {
    VYX_MODEL_RELEASE_URL: `${server.origin}/releases/tags/models`,
    VYX_MODEL_DOWNLOAD_BASE: `${server.origin}/releases/download/models/`,
    VYX_MODEL_SIGNING_KEY: key,
  });
  const refused = [];
  try {
    await withBrowser((shared) => onHostPage(shared.browser(), host, refused, async (page) => {
      assertEqual(await ipc(page, 'get_image_search_model_status'), { activeModel: 0, multilingualAvailable: false }, 'before');
      const answer = await page.evaluate(() => new Promise((resolve) => {
        const events = [];
        window.__VYX_IPC__.listen('image_search_model_download_progress', (e) => events.push(e.payload));
        window.__VYX_IPC__.invoke('download_multilingual_image_search_model', {}).then(
          (v) => setTimeout(() => resolve({ ok: true, v, events }), 200),
          (error) => resolve({ ok: false, error: String(error), events }));
      }), null, { timeout: TIMEOUT });
      assert(answer.ok, `the download failed: ${answer.error}`);
      assertEqual(answer.v ?? null, null, 'answer');
      const { events } = answer;
      assert(events.length >= 3, `events: ${JSON.stringify(events)}`);
      assertEqual(Object.keys(events[0]), ['progress', 'downloadedBytes', 'totalBytes', 'downloadId', 'file'], 'event keys');
      assertEqual([events[0].file, events[0].progress], ['start', 0], 'first event');
      assertEqual([events.at(-1).file, events.at(-1).progress], ['complete', 100], 'last event');
      for (let i = 1; i < events.length; i++) assert(events[i].progress >= events[i - 1].progress, `progress went back: ${JSON.stringify(events)}`);
      assertEqual(await ipc(page, 'get_image_search_model_status'), { activeModel: 0, multilingualAvailable: true }, 'after');
      assertEqual(await ipc(page, 'set_image_search_model', { model: 1 }), { activeModel: 1, multilingualAvailable: true }, 'switched');
      assertEqual(await ipc(page, 'cancel_multilingual_image_search_model_download'), null, 'cancel without a job');
    }));
    assertEqual(refused, [], 'requests that left the test host');
  } finally {
    host.stop();
    server.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

await run();
