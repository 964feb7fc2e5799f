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
. "$here/window_lib.sh"
window_home video media
clip() {
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 \
    -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac -b:a 64k "$@"
}
clip -movflags +faststart "$work/media/clip.mp4" && clip "$work/media/h264.mov" && clip "$work/media/h264.mkv" \
  || { echo "window_video: fixtures failed"; exit 1; }

# The page's side for these clips: "VIDEO ..." lines on the console, which the program prints.
page_script() {
  local names="$1"
  window_script <<EOF
const say = (t) => console.log('VIDEO ' + t);
  try {
    say('gstreamer ' + (await ipc.invoke('check_gstreamer_available')));
    const finished = new Promise((r) => ipc.listen('index_finished', () => r()));
    $(js_open_album "$work/media" Clips)
    await Promise.race([finished, sleep(90000)]);
    await until(() => document.querySelector('[data-testid="content"]')?.dataset.liveScan !== 'true' &&
      document.querySelectorAll('[data-testid="tile"]').length === 3, 30000, 'the list after the scan');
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
      await until(() => !document.querySelector('[data-testid="quick-view"]'), 10000, 'the grid again');
      const tile = await until(() => [...document.querySelectorAll('[data-testid="tile"]')].find((t) => t.querySelector('[title="' + name + '"]')), 10000, 'the tile of ' + name);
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
      const v = await until(() => playing() || failed(), 60000, name + ' playing').catch((e) => { say('state ' + state()); throw e; });
      if (!(v instanceof HTMLVideoElement)) {
        await sleep(500);
        say('error ' + name + ': ' + v.textContent.replace(/\\s+/g, ' ').trim());
        continue;
      }
      say('playing ' + name + ' ' + v.videoWidth + 'x' + v.videoHeight + ' from ' + (v.currentSrc.includes('/media/') ? 'the media server' : v.currentSrc));
      if (name === 'clip.mp4') {
        v.currentTime = 2.0;
        await until(() => v.currentTime >= 2.05 && !v.paused, 20000, 'the seek');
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
EOF
}

# run <out file> <names> <extra env…>: the program until the page says it is done (at most 150 s), with a
# screenshot of the playing mp4 when the page asks for it.
run() {
  local out="$1" names="$2"; shift 2
  page_script "$names" > "$work/$out.js"
  mkdir -p "$work/home-$out/.local/share" "$work/home-$out/.cache" "$work/home-$out/.config"
  (export HOME="$work/home-$out" XDG_DATA_HOME="$work/home-$out/.local/share" XDG_CACHE_HOME="$work/home-$out/.cache" \
    XDG_CONFIG_HOME="$work/home-$out/.config" OUT="$work/$out" SHOT="$work/$out.png" "$@"
    window_xvfb "$work/$out.js" '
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
      true')
  grep -E "VIDEO |video play|CONSOLE (WARN|ERROR)" "$work/$out" | sed "s/^.*VIDEO /VIDEO /"
}

run plays "['clip.mp4', 'h264.mov', 'h264.mkv']"
expect 'VIDEO gstreamer true' "$work/plays"
expect 'VIDEO playing clip\.mp4 320x240 from the media server' "$work/plays"
expect 'VIDEO seek 206 bytes 1000-1999/[0-9]+' "$work/plays"
expect 'VIDEO playing h264\.mov 320x240' "$work/plays"
expect 'VIDEO playing h264\.mkv 320x240' "$work/plays"
grep -q "VIDEO failure\|VIDEO error" "$work/plays" && fail=1
[ -n "$shots" ] && [ -f "$work/plays.png" ] && mkdir -p "$shots" && cp "$work/plays.png" "$shots/window-video-playing.png"

mkdir -p "$work/no-plugins"
run bare "['clip.mp4']" GST_PLUGIN_SYSTEM_PATH_1_0="$work/no-plugins" GST_PLUGIN_PATH_1_0="$work/no-plugins" GST_REGISTRY_1_0="$work/no-plugins.bin"
expect 'VIDEO gstreamer false' "$work/bare"
expect 'VIDEO error clip\.mp4: .*gstreamer1\.0-plugins-good.*gstreamer1\.0-libav' "$work/bare"

window_verdict "$work/plays" "$work/bare"
