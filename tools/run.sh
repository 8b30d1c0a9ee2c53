#!/usr/bin/env bash
# Sets up and builds (tools/setup.sh), then starts Quillo with a practice server on this machine.
#
# When nothing listens on the direct endpoint (127.0.0.1:28882) it starts build/bin/quillo-server
# (data in ~/.local/share/quillo-server) and stops it again when the app exits; a server that was
# already running is left alone. On a first run (no endpoint stored yet) the local server is
# preselected on the login screen. Without a display (a bare server) it starts a private Xvfb on
# :90 so the app can still run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
bin="$root/build/bin"
host=127.0.0.1 port=28882

listening() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

server_pid=""
xvfb_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    echo "[run] stopped the practice server"
  fi
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if listening; then
  echo "[run] a practice server already listens on $host:$port; using it"
else
  "$bin/quillo-server" --address "$host" --port "$port" &
  server_pid=$!
  for _ in $(seq 1 100); do
    listening && break
    kill -0 "$server_pid" 2>/dev/null || { echo "[run] the practice server did not start" >&2; exit 1; }
    sleep 0.1
  done
  listening || { echo "[run] the practice server does not answer on $host:$port" >&2; exit 1; }
  echo "[run] practice server started on ws://$host:$port/ws"
fi
"$bin/quillo-prefer-local"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "[run] no display: starting Xvfb on :90"
  Xvfb :90 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:90
  sleep 1
fi
"$bin/quillo"
