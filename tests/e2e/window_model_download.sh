#!/usr/bin/env bash
# The multilingual model's download in the real program (WebKitGTK) under Xvfb: the program is
# pointed at the loopback release server (tests/fixtures/model_release_server.py), which serves
# copies of the stand-in text model and tokenizer with a checksum file signed here by Debian's
# minisign. A start-up script calls the download through the page's IPC bridge, counts its
# events, and then asks for the status and chooses the multilingual model.
# Usage: window_model_download.sh <vyx binary> <make_ai_models.py> [screenshot.png]
set -uo pipefail
vyx="$1"
script_py="$2"
. "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
window_home download release
window_ai_models "$script_py"
shot="${3:-$work/shot.png}"
cp "$work/stand-ins/text/masked.onnx" "$work/release/text_model.onnx"
cp "$work/stand-ins/tokenizers/clip.json" "$work/release/tokenizer.json"
(cd "$work/release" && sha256sum text_model.onnx tokenizer.json > sha256sums.txt)
minisign -G -W -f -p "$work/k.pub" -s "$work/k.sec" > /dev/null 2>&1 &&
  minisign -S -s "$work/k.sec" -m "$work/release/sha256sums.txt" < /dev/null > /dev/null 2>&1 ||
  { echo "window_model_download: minisign failed"; exit 1; }
/usr/bin/python3 "$window_lib_dir/../fixtures/model_release_server.py" "$work/release" > "$work/port" &
window_pids="$window_pids $!"
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/port")"
[ -n "$port" ] || { echo "window_model_download: the release server did not start"; exit 1; }

window_script > "$work/download.js" <<'JS'
const events = [];
      await ipc.listen('image_search_model_download_progress', (e) => events.push(e.payload));
      const before = await ipc.invoke('get_image_search_model_status', {});
      console.log('download-before ' + JSON.stringify(before));
      await ipc.invoke('download_multilingual_image_search_model', {});
      await sleep(300);
      const first = events[0] || {}, last = events[events.length - 1] || {};
      console.log('download-events ' + events.length + ' ' + first.file + ':' + first.progress + ' ' + last.file + ':' + last.progress);
      console.log('download-status ' + JSON.stringify(await ipc.invoke('get_image_search_model_status', {})));
      console.log('download-switched ' + JSON.stringify(await ipc.invoke('set_image_search_model', { model: 1 })));
JS

export VYX_MODEL_RELEASE_URL="http://127.0.0.1:$port/releases/tags/models" \
  VYX_MODEL_DOWNLOAD_BASE="http://127.0.0.1:$port/releases/download/models/" \
  VYX_MODEL_SIGNING_KEY="$(base64 -w0 "$work/k.pub")"
window_run "$work/download.js" download-switched "$work/out" "$shot"

events="$(grep -o 'download-events .*' "$work/out" | head -n 1)"
status="$(grep -o 'download-status .*' "$work/out" | head -n 1)"
switched="$(grep -o 'download-switched .*' "$work/out" | head -n 1)"
installed=no
[ -f "$work/home/.local/share/com.vorenta.vyx/models/multilingual/text_model.onnx" ] && installed=yes
outside="$(grep -v '"path": "/releases/' "$work/release/requests.log" 2>/dev/null | wc -l)"
echo "window_model_download: ${events:-no events}; ${status:-no status}; ${switched:-no switch}; installed=$installed"
if [[ "$events" == *" start:0 complete:100" ]] && [ "$status" = 'download-status {"activeModel":0,"multilingualAvailable":true}' ] &&
   [ "$switched" = 'download-switched {"activeModel":1,"multilingualAvailable":true}' ] && [ "$installed" = yes ] && [ "$outside" = 0 ]; then
  exit 0
fi
tail -n 30 "$work/out"
exit 1
