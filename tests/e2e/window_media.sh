#!/usr/bin/env bash
# The viewer's media in the real program (WebKitGTK) under Xvfb: a start-up script on the page
# (vyx://localhost) adds an album of a small DNG, a JPEG and a small MP4, scans it, then
#  - fetches the DNG's preview from preview://localhost/<lib>/<id> and reads X-Raw-Source from
#    script (the header must be exposed to the page), and the JPEG's (no X-Raw-* header);
#  - plays the MP4 from the original-media server in a <video> up to loadedmetadata (no
#    mixed-content block for the loopback http server) and reads a 206 answer through fetch()
#    with a Range header.
# The program prints the Origin values the media server saw; they must be none or the page's own.
# Usage: window_media.sh <vyx binary> <make_dng binary>
set -uo pipefail
vyx="$1"
make_dng="$2"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home media media
"$make_dng" "$work/media/raw.dng" || { echo "window_media: DNG fixture failed"; exit 1; }
convert -size 320x200 gradient:red-blue "$work/media/photo.jpg" || { echo "window_media: JPEG fixture failed"; exit 1; }
# VP9 in MP4: Debian's GStreamer decodes VP9 without the extra libav plug-in.
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libvpx-vp9 -b:v 200k "$work/media/clip.mp4" \
  || { echo "window_media: MP4 fixture failed"; exit 1; }

# Start-up script of this test: "MEDIA ..." lines on the console.
window_script > "$work/script.js" <<EOF
const say = (t) => console.log('MEDIA ' + t);
  const within = (p, ms, what) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(what + ' timed out'), ms))]);
  try {
    const finished = new Promise((r) => ipc.listen('index_finished', (e) => r(e.payload)));
    const album = await ipc.invoke('add_album', {
      folderPath: '$work/media', name: 'Media', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [],
    });
    await ipc.invoke('index_album', { albumId: album.id, thumbnailSize: 256, rawDisplayOptions: {}, groupRawJpegPairs: false });
    await within(finished, 60000, 'scan');
    const files = await ipc.invoke('get_files_by_ids', { fileIds: [1, 2, 3, 4, 5, 6] });
    const byName = Object.fromEntries(files.map((f) => [f.name, f]));
    say('files ' + Object.keys(byName).sort().join(','));

    const raw = await within(fetch('preview://localhost/default/' + byName['raw.dng'].id), 60000, 'RAW preview');
    const rawBytes = (await raw.arrayBuffer()).byteLength;
    say('raw preview ' + raw.status + ' ' + raw.headers.get('content-type') + ' source=' + raw.headers.get('X-Raw-Source') + ' bytes=' + (rawBytes > 0));
    const jpeg = await fetch('preview://localhost/default/' + byName['photo.jpg'].id);
    say('jpeg preview ' + jpeg.status + ' ' + jpeg.headers.get('content-type') + ' source=' + jpeg.headers.get('X-Raw-Source'));

    // The media server's URL, encoded as the interface's own encoder does.
    const base = await ipc.invoke('original_media_base_url');
    const encoded = Array.from(new TextEncoder().encode(byName['clip.mp4'].file_path),
      (b) => /[A-Za-z0-9]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('');
    const url = base + encoded;
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    const loaded = new Promise((ok, no) => {
      video.addEventListener('loadedmetadata', () => ok(video.duration), { once: true });
      video.addEventListener('error', () => no('video error ' + (video.error && video.error.code)), { once: true });
    });
    video.src = url;
    const duration = await within(loaded, 30000, 'video');
    say('video loadedmetadata ' + duration.toFixed(1) + ' s');
    const part = await fetch(url, { headers: { Range: 'bytes=0-99' } });
    say('range ' + part.status + ' ' + part.headers.get('content-range') + ' ' + (await part.arrayBuffer()).byteLength);
  } catch (e) {
    say('failure ' + e);
  }
  say('done');
  await ipc.invoke('plugin:window|close', {});
EOF

export OUT="$work/out" VYX_TEST_SCRIPT="$work/script.js"
timeout 150 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" -s "-screen 0 1280x800x24" bash -c '"$VYX_BIN" > "$OUT" 2>&1'
grep -E "MEDIA |\[media\] origin" "$work/out"

expect 'MEDIA files clip\.mp4,photo\.jpg,raw\.dng$'
expect 'MEDIA raw preview 200 image/(jpeg|png) source=[a-z_]+ bytes=true$'
expect 'MEDIA jpeg preview 200 image/jpeg source=null$'
expect 'MEDIA video loadedmetadata 2\.0 s$'
expect 'MEDIA range 206 bytes 0-99/[0-9]+ 100$'
# Every origin the server saw is none or the page's own.
if grep -E '\[media\] origin: ' "$work/out" | grep -v -E 'origin: (\(none\)|vyx://localhost)$' | grep -q .; then
  echo "an origin other than the page's own reached the media server"; fail=1
fi
if grep -q "MEDIA failure" "$work/out"; then fail=1; fi
[ "$fail" -eq 0 ] && echo "window_media: 1 passed, 0 failed" || { tail -n 30 "$work/out"; echo "window_media: 0 passed, 1 failed"; }
exit "$fail"
