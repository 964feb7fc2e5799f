// The loopback host serves the front end and answers the bridge: a command round trip, an event,
// a progress channel in order, the grants of plug-in commands, and the refusal of other origins.
import net from 'node:net';
import { test, run, withBrowser, openApp, assertEqual, origin } from './harness.mjs';

// A raw WebSocket upgrade to the IPC socket with the given Origin; answers the status line.
function upgrade(cookie, originHeader) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const s = net.connect(Number(port), hostname, () => {
      s.write(`GET /__vyx/ipc?label=main HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n` +
        `Origin: ${originHeader}\r\nCookie: ${cookie}\r\n\r\n`);
    });
    s.once('data', (d) => { resolve(d.toString().split('\r\n')[0]); s.destroy(); });
    s.on('error', reject);
  });
}

test('the start page loads with the bridge and answers a command', async () => {
  await withBrowser(async (context) => {
    const page = await openApp(context);
    const label = await page.evaluate(() => window.__VYX_IPC__.label);
    assertEqual(label, 'main', 'window label');
    const status = await page.evaluate(() => window.__VYX_IPC__.invoke('get_ai_initialization_status'));
    // The page's own start-up loads the models meanwhile, so any of the status's forms is an answer.
    assertEqual(/^(not-initialized|loading|ready|failed: .+)$/s.test(status), true, `command result ${JSON.stringify(status)}`);
    const missing = await page.evaluate(() => window.__VYX_IPC__.invoke('no_such_command').then(() => 'ok', (e) => e));
    assertEqual(missing, 'Command no_such_command not found', 'unknown command');
  });
});

test('an event and three channel messages arrive in order', async () => {
  await withBrowser(async (context) => {
    const page = await openApp(context);
    const seen = await page.evaluate(async () => {
      const ipc = window.__VYX_IPC__;
      const log = [];
      const gotEvent = new Promise((resolve) => ipc.listen('vyx-test-event', (e) => { log.push('event:' + e.payload.from); resolve(); }));
      const answer = await ipc.invoke('vyx_test_progress', { onProgress: ipc.channel((m) => log.push('step:' + m.step)) });
      await gotEvent;
      const echoed = new Promise((resolve) => ipc.listen('page-event', (e) => resolve(e.payload)));
      await ipc.emit('page-event', { n: 7 });
      return { log, answer, echoed: await echoed };
    });
    assertEqual(seen.log, ['step:1', 'step:2', 'step:3', 'event:main'], 'delivery order');
    assertEqual(seen.answer, 'sent', 'command answer');
    assertEqual(seen.echoed, { n: 7 }, 'page event round trip');
  });
});

test('plug-in commands need a grant', async () => {
  await withBrowser(async (context) => {
    const page = await openApp(context);
    const result = await page.evaluate(async () => {
      const ipc = window.__VYX_IPC__;
      const refused = await ipc.invoke('plugin:window-state|save_window_state', {}).then(() => 'ok', (e) => e);
      const notGranted = await ipc.invoke('plugin:window|toggle_maximize', {}).then(() => 'ok', (e) => e);
      const granted = await ipc.invoke('plugin:app|name', {});
      return { refused, notGranted, granted };
    });
    assertEqual(result.refused, 'Command plugin:window-state|save_window_state not allowed by ACL', 'window-state refusal');
    assertEqual(result.notGranted, 'Command plugin:window|toggle_maximize not allowed by ACL', 'toggle_maximize refusal');
    assertEqual(result.granted, 'Vyx', 'granted command');
  });
});

test('a page of another origin cannot reach the commands', async () => {
  await withBrowser(async (context) => {
    await openApp(context);  // the session cookie exists, but belongs to the app's origin
    const other = await context.newPage();
    // "localhost" is another origin than "127.0.0.1", on the same port.
    const port = new URL(origin).port;
    const status = await other.goto(`http://localhost:${port}/`).then((r) => r.status());
    assertEqual(status, 403, 'another host name is refused');
    const page = context.pages()[0];
    const socket = await page.evaluate((p) => new Promise((resolve) => {
      // Same page, but a socket URL of another name: the Origin no longer matches the host.
      const ws = new WebSocket(`ws://localhost:${p}/__vyx/ipc?label=main`);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
    }), port);
    assertEqual(socket, 'refused', 'socket from another origin');
    // With the session cookie in hand, only the app's own Origin opens the socket.
    const cookie = (await context.cookies()).map((c) => `${c.name}=${c.value}`).join('; ');
    assertEqual(await upgrade(cookie, 'http://evil.example'), 'HTTP/1.1 403 Forbidden', 'foreign Origin');
    assertEqual(await upgrade(cookie, origin), 'HTTP/1.1 101 Switching Protocols', 'own Origin');
  });
});

await run();
