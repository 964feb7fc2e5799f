#!/usr/bin/env bash
# Runs a command under an Xvfb server of its own and stops the server when the command ends.
# The server picks a free display number itself (-displayfd) and holds it from the start, so tests
# started together never meet on one display; `xvfb-run -a` chooses a number by looking for lock
# files first, can give two tests the same one, and the second then cannot open its display.
# Usage: xvfb_run.sh [-s "server arguments"] command [arguments...]
set -uo pipefail
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  server_args="$2"
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: xvfb_run.sh [-s args] command [args...]" >&2; exit 2; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/vyx-xvfb-XXXXXX")"
xvfb=""
cmd=""
stop() {
  [ -n "$cmd" ] && kill "$cmd" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# shellcheck disable=SC2086  # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# The number arrives as one line once the server accepts clients.
for _ in $(seq 1 300); do
  [ "$(wc -l < "$dir/display")" -ge 1 ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$dir/log" >&2
    echo "xvfb_run.sh: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done
display="$(head -n 1 "$dir/display")"
[ -n "$display" ] || { echo "xvfb_run.sh: Xvfb gave no display within 30 s" >&2; exit 1; }

# In the background so that a TERM (from `timeout`) reaches the traps at once and ends the command.
DISPLAY=":$display" "$@" &
cmd=$!
wait "$cmd"
rc=$?
cmd=""
exit "$rc"
