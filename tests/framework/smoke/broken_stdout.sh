#!/usr/bin/env bash
# A program whose standard output is a pipe nobody reads any more (a closed terminal pipeline, a
# log reader that went away) must keep running: its next diagnostic line fails, it is not killed
# by SIGPIPE. Runs the loopback test host with stdout on such a pipe; the host writes its ready
# line before it serves its first request, so an answer to a request proves it lived through that
# write.
# Usage: broken_stdout.sh <vyx_test_host binary>
set -uo pipefail
host="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/vyx-broken-stdout-XXXXXX")"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/.local/share" "$work/home/.cache" "$work/home/.config"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config"

# A FIFO opened once for reading and writing, then kept only for writing: a pipe with no reader.
mkfifo "$work/out"
exec 3<>"$work/out"
exec 4>"$work/out"
exec 3<&-
"$host" >&4 2>"$work/err" &
pid=$!
exec 4>&-

# The port of the host's listening socket, from its socket inodes and the kernel's TCP table.
listening_port() {
  local inodes inode hex
  inodes="$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')"
  for inode in $inodes; do
    hex="$(awk -v ino="$inode" '$4 == "0A" && $10 == ino { split($2, a, ":"); print a[2]; exit }' /proc/net/tcp)"
    [ -n "$hex" ] && { echo $((16#$hex)); return; }
  done
}

answered=""
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  port="$(listening_port)"
  if [ -n "$port" ] && exec 5<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&5
    IFS= read -r -t 30 line <&5 && answered="$line"
    exec 5<&-
    [ -n "$answered" ] && break
  fi
  sleep 0.1
done

if [ -z "$answered" ]; then
  wait "$pid"
  code=$?
  pid=""
  cat "$work/err"
  echo "the host ended (exit status $code) before answering a request; 141 is a death by SIGPIPE"
  exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the host answered, then ended"
  exit 1
fi
echo "broken stdout: the host answered '${answered%$'\r'}' and still runs"
