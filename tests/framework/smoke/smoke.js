// Injected by the start-up test (VYX_TEST_SCRIPT) into every window of a real `vyx`: reports
// what it sees as "SMOKE ..." lines on the console, which the test reads from standard output.
(async () => {
  const ipc = window.__VYX_IPC__;
  const say = (text) => console.log('SMOKE ' + text);
  const settle = (p) => p.then((v) => 'ok:' + JSON.stringify(v), (e) => 'err:' + (typeof e === 'string' ? e : JSON.stringify(e)));
  if (ipc.label !== 'main') {
    say('window ' + ipc.label + ' alive');
    await ipc.emit('smoke-window-alive', ipc.label, 'main');
    return;
  }
  try {
    await ipc.invoke('plugin:window|show', {});
    await ipc.invoke('record_startup_stage', { stage: 'app-mounted' });
    await ipc.invoke('record_startup_stage', { stage: 'database-ready' });  // not the page's to log
    await ipc.invoke('record_startup_stage', { stage: 'window-shown' });
    say('invoke ' + await ipc.invoke('get_ai_initialization_status'));

    const log = [];
    const gotEvent = new Promise((resolve) => ipc.listen('vyx-test-event', (e) => { log.push('event:' + e.payload.from); resolve(); }));
    await ipc.invoke('vyx_test_progress', { onProgress: ipc.channel((m) => log.push('step:' + m.step)) });
    await gotEvent;
    say('channel ' + log.join(','));

    say('acl ' + await settle(ipc.invoke('plugin:window-state|save_window_state', {})));

    // A frame of an opaque origin (sandboxed, no same-origin) posts to the handler directly.
    const foreign = await new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data), { once: true });
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyx;
        if (!h) parent.postMessage('no-bridge', '*');
        else h.postMessage(JSON.stringify({ cmd: 'get_ai_initialization_status', args: {} }))
          .then((t) => parent.postMessage(t, '*'), (e) => parent.postMessage('rejected:' + e, '*'));
      <\/script>`;
      document.body.appendChild(frame);
    });
    say('foreign ' + foreign);

    // Navigation away from the app's origin is refused: the page stays and still answers.
    const before = location.href;
    const img = document.createElement('a');
    img.href = 'http://127.0.0.1:45871/';
    document.body.appendChild(img);
    img.click();
    await new Promise((r) => setTimeout(r, 300));
    say('navigation ' + (location.href === before ? 'refused' : 'allowed'));

    // Every wait below is for what the program does, never for a time: a new window's page may
    // take long to load on a busy machine, and the test's own time limit ends a wait that never
    // ends (its lines are then missing).
    const open = async () => {
      const alive = new Promise((resolve) => { const off = ipc.listen('smoke-window-alive', (e) => { off(); resolve(e.payload); }); });
      const made = await settle(ipc.invoke('plugin:window|create', { options: { label: 'settings', url: '/settings', title: 'Settings', width: 400, height: 300, visible: true } }));
      return made + ' ' + await alive;
    };
    say('create ' + await open());
    // Closing a secondary window closes only that one.
    await ipc.invoke('plugin:window|close', { label: 'settings' });
    let windows;
    do {
      await new Promise((r) => setTimeout(r, 100));
      windows = await ipc.invoke('plugin:window|get_all_windows', {});
    } while (windows.includes('settings'));
    say('after closing settings ' + JSON.stringify(windows));
    say('create again ' + await open());
    say('windows ' + JSON.stringify(await ipc.invoke('plugin:window|get_all_windows', {})));
  } catch (e) {
    say('failure ' + e);
  }
  // The test may take a screenshot of the screen now.
  say('screenshot');
  await new Promise((r) => setTimeout(r, 1500));
  say('closing');
  await ipc.invoke('plugin:window|close', {});
})();
