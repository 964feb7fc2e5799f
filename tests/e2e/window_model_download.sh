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
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-window-download-XXXXXX")"
shot="${3:-$work/shot.png}"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; sleep 1; rm -rf "$work" 2>/dev/null || rm -rf "$work"' EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config" "$work/models" "$work/release"
/usr/bin/python3 "$script_py" "$work/stand-ins" > /dev/null 2>&1 || { echo "window_model_download: make_ai_models.py failed"; exit 1; }
cp "$work/stand-ins/models/vision_model.onnx" "$work/models/vision_model.onnx"
cp "$work/stand-ins/text/masked.onnx" "$work/models/text_model.onnx"
cp "$work/stand-ins/tokenizers/clip.json" "$work/models/tokenizer.json"
cp "$work/stand-ins/text/masked.onnx" "$work/release/text_model.onnx"
cp "$work/stand-ins/tokenizers/clip.json" "$work/release/tokenizer.json"
(cd "$work/release" && sha256sum text_model.onnx tokenizer.json > sha256sums.txt)
minisign -G -W -f -p "$work/k.pub" -s "$work/k.sec" > /dev/null 2>&1 &&
  minisign -S -s "$work/k.sec" -m "$work/release/sha256sums.txt" < /dev/null > /dev/null 2>&1 ||
  { echo "window_model_download: minisign failed"; exit 1; }
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../fixtures/model_release_server.py" "$work/release" > "$work/port" &
server=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/port")"
[ -n "$port" ] || { echo "window_model_download: the release server did not start"; exit 1; }

cat > "$work/download.js" <<'JS'
(function () {
  const go = async () => {
    const ipc = window.__VYX_IPC__;
    if (!ipc || !document.querySelector('#app')) return setTimeout(go, 200);
    if (window.__started) return;
    window.__started = true;
    try {
      const events = [];
      await ipc.listen('image_search_model_download_progress', (e) => events.push(e.payload));
      const before = await ipc.invoke('get_image_search_model_status', {});
      console.log('download-before ' + JSON.stringify(before));
      await ipc.invoke('download_multilingual_image_search_model', {});
      await new Promise((r) => setTimeout(r, 300));
      const first = events[0] || {}, last = events[events.length - 1] || {};
      console.log('download-events ' + events.length + ' ' + first.file + ':' + first.progress + ' ' + last.file + ':' + last.progress);
      console.log('download-status ' + JSON.stringify(await ipc.invoke('get_image_search_model_status', {})));
      console.log('download-switched ' + JSON.stringify(await ipc.invoke('set_image_search_model', { model: 1 })));
    } catch (e) { console.log('download-failed ' + e); }
  };
  setTimeout(go, 300);
})();
JS

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" VYX_BIN="$vyx" VYX_MODELS_DIR="$work/models" \
  VYX_MODEL_RELEASE_URL="http://127.0.0.1:$port/releases/tags/models" \
  VYX_MODEL_DOWNLOAD_BASE="http://127.0.0.1:$port/releases/download/models/" \
  VYX_MODEL_SIGNING_KEY="$(base64 -w0 "$work/k.pub")"
VYX_TEST_SCRIPT="$work/download.js" OUT="$work/out" SHOT="$shot" timeout 200 bash "$(dirname "${BASH_SOURCE[0]}")/../xvfb_run.sh" \
  -s "-screen 0 1280x800x24" bash -c '
  "$VYX_BIN" > "$OUT" 2>&1 &
  pid=$!
  for i in $(seq 1 150); do sleep 1; kill -0 "$pid" 2>/dev/null || break; grep -q -e download-switched -e download-failed "$OUT" && break; done
  sleep 1
  import -window root "$SHOT" 2>/dev/null
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true'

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
