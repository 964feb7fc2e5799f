#!/usr/bin/env bash
# Videos in the quick view of the real program (WebKitGTK, GStreamer) under Xvfb: a start-up
# script scans an album of three 3-s clips, then for each of clip.mp4 (played directly),
# h264.mov and h264.mkv (played from a prepared copy) focuses its tile, presses Enter and waits
# until the player runs past 1.0 s; the mp4 is also sought to 2.0 s, which the media server answers
# with a 206. A screenshot of the playing mp4 is kept. A second run with GStreamer's plug-in path
# at an empty folder (and a registry of its own) must answer check_gstreamer_available false and
# show the missing plug-ins in the video's error view.
# Usage: window_video.sh <vyx binary> [screenshot folder]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vyx="$1"
shots="${2:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-video-XXXXXX")"
trap 'sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/media"
clip() {
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 \
    -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac -b:a 64k "$@"
}
clip -movflags +faststart "$work/media/clip.mp4" && clip "$work/media/h264.mov" && clip "$work/media/h264.mkv" \
  || { echo "window_video: fixtures failed"; exit 1; }

# The page's side for these clips: "VIDEO ..." lines on the console, which the program prints.
page_script() {
  local names="$1"
  cat <<EOF
(async () => {
  const ipc = window.__VYX_IPC__;
  if (!ipc || ipc.label !== 'main' || window.__videoTestStarted) return;
  window.__videoTestStarted = true;
  const say = (t) => console.log('VIDEO ' + t);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, ms, test) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error(what + ' timed out');
      await sleep(100);
    }
  };
  try {
    const pinia = await until('the stores', 30000, () => document.querySelector('#app')?.__vue_app__?.config.globalProperties.\$pinia);
    const library = pinia._s.get('libraryStore');
    await until('the library', 30000, () => library._initialized);
    say('gstreamer ' + (await ipc.invoke('check_gstreamer_available')));
    const finished = new Promise((r) => ipc.listen('index_finished', () => r()));
    const album = await ipc.invoke('add_album', {
      folderPath: '$work/media', name: 'Clips', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    Object.assign(library.album, { id: album.id, selected: true, folderPath: album.path, folderId: null });
    library.index.albumQueue.push(album.id);
    library.index.status = 1;
    await ipc.emit('albums-refreshed', { albums: [] });
    await Promise.race([finished, sleep(90000)]);
    await until('the list after the scan', 30000, () => document.querySelector('[data-testid="content"]')?.dataset.liveScan !== 'true' &&
      document.querySelectorAll('[data-testid="tile"]').length === 3);
    // Keys come from xdotool (a real press starts playback with sound, a script's event would not):
    // the page names the key, the shell presses it, and the page waits until it arrived.
    let keys = 0;
    const key = async (k) => {
      const arrived = new Promise((r) => window.addEventListener('keydown', () => r(true), { once: true, capture: true }));
      say('key ' + k + ' ' + ++keys);
      if (!(await Promise.race([arrived, sleep(10000).then(() => false)]))) throw new Error('the key ' + k + ' did not arrive');
    };
    for (const name of $names) {
      if (document.querySelector('[data-testid="quick-view"]')) await key('Escape');
      await until('the grid again', 10000, () => !document.querySelector('[data-testid="quick-view"]'));
      const tile = await until('the tile of ' + name, 10000, () => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.querySelector('[title="' + name + '"]')));
      tile.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await sleep(300);
      await key('Return');
      const playing = () => {
        const v = document.querySelector('[data-testid="viewer-video"] [data-shown="true"] video');
        return v && !v.paused && v.currentTime > 1.0 ? v : null;
      };
      const failed = () => document.querySelector('[data-testid="video-error"]');
      const state = () => {
        const all = [...document.querySelectorAll('[data-testid="viewer-video"] video')];
        return JSON.stringify({ view: document.querySelector('[data-testid="viewer-video"]')?.dataset.state,
          text: document.querySelector('[data-testid="viewer-video"]')?.textContent?.trim().slice(0, 200),
          videos: all.map((x) => ({ src: x.currentSrc, ready: x.readyState, net: x.networkState, err: x.error && x.error.code, t: x.currentTime, paused: x.paused })) });
      };
      const v = await until(name + ' playing', 60000, () => playing() || failed()).catch((e) => { say('state ' + state()); throw e; });
      if (!(v instanceof HTMLVideoElement)) {
        await sleep(500);
        say('error ' + name + ': ' + v.textContent.replace(/\\s+/g, ' ').trim());
        continue;
      }
      say('playing ' + name + ' ' + v.videoWidth + 'x' + v.videoHeight + ' from ' + (v.currentSrc.includes('/media/') ? 'the media server' : v.currentSrc));
      if (name === 'clip.mp4') {
        v.currentTime = 2.0;
        await until('the seek', 20000, () => v.currentTime >= 2.05 && !v.paused);
        const part = await fetch(v.currentSrc, { headers: { Range: 'bytes=1000-1999' } });
        say('seek ' + part.status + ' ' + part.headers.get('content-range'));
        say('shot ' + name);
        await sleep(2500);
      }
    }
  } catch (e) {
    say('failure ' + e);
  }
  say('done');
  await ipc.invoke('plugin:window|close', {});
})();
EOF
}

# run <out file> <names> <extra env…>: the program until the page says it is done (at most 150 s), with a
# screenshot of the playing mp4 when the page asks for it.
run() {
  local out="$1" names="$2"; shift 2
  page_script "$names" > "$work/$out.js"
  mkdir -p "$work/home-$out/.local/share" "$work/home-$out/.cache" "$work/home-$out/.config"
  env HOME="$work/home-$out" XDG_DATA_HOME="$work/home-$out/.local/share" XDG_CACHE_HOME="$work/home-$out/.cache" \
    XDG_CONFIG_HOME="$work/home-$out/.config" VYX_BIN="$vyx" OUT="$work/$out" SHOT="$work/$out.png" VYX_TEST_SCRIPT="$work/$out.js" "$@" \
    timeout 200 bash "$here/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '
      "$VYX_BIN" > "$OUT" 2>&1 &
      pid=$!
      shot=0 pressed=0
      for _ in $(seq 1 1500); do
        sleep 0.1
        kill -0 "$pid" 2>/dev/null || break
        asked="$(grep -c "VIDEO key " "$OUT")"
        if [ "$asked" -gt "$pressed" ]; then
          k="$(grep "VIDEO key " "$OUT" | sed -n "${asked}p" | sed "s/.*VIDEO key \([A-Za-z]*\) .*/\1/")"
          win="$(xdotool search --onlyvisible --name Vyx 2>/dev/null | head -n1)"
          [ -n "$win" ] && xdotool windowactivate --sync "$win" 2>/dev/null
          xdotool key "$k"
          pressed="$asked"
        fi
        if [ "$shot" -eq 0 ] && grep -q "VIDEO shot" "$OUT"; then sleep 0.8; import -window root "$SHOT" 2>/dev/null; shot=1; fi
        grep -q "VIDEO done" "$OUT" && { sleep 1; break; }
      done
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      true'
  grep -E "VIDEO |video play|CONSOLE (WARN|ERROR)" "$work/$out" | sed "s/^.*VIDEO /VIDEO /"
}

fail=0
expect() { # file, pattern
  if ! grep -q -E -- "$2" "$work/$1"; then echo "MISSING in $1: $2"; fail=1; fi
}
run plays "['clip.mp4', 'h264.mov', 'h264.mkv']"
expect plays 'VIDEO gstreamer true'
expect plays 'VIDEO playing clip\.mp4 320x240 from the media server'
expect plays 'VIDEO seek 206 bytes 1000-1999/[0-9]+'
expect plays 'VIDEO playing h264\.mov 320x240'
expect plays 'VIDEO playing h264\.mkv 320x240'
grep -q "VIDEO failure\|VIDEO error" "$work/plays" && fail=1
[ -n "$shots" ] && [ -f "$work/plays.png" ] && mkdir -p "$shots" && cp "$work/plays.png" "$shots/window-video-playing.png"

mkdir -p "$work/no-plugins"
run bare "['clip.mp4']" GST_PLUGIN_SYSTEM_PATH_1_0="$work/no-plugins" GST_PLUGIN_PATH_1_0="$work/no-plugins" GST_REGISTRY_1_0="$work/no-plugins.bin"
expect bare 'VIDEO gstreamer false'
expect bare 'VIDEO error clip\.mp4: .*gstreamer1\.0-plugins-good.*gstreamer1\.0-libav'

[ "$fail" -eq 0 ] && echo "window_video: 1 passed, 0 failed" || { tail -n 30 "$work/plays" "$work/bare"; echo "window_video: 0 passed, 1 failed"; }
exit "$fail"
