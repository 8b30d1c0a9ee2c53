#!/usr/bin/env bash
# Sets up and builds (tools/setup.sh), then starts Quillo. Without a display (a bare server) it
# starts a private Xvfb on :90 so the app can still run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "[run] no display: starting Xvfb on :90"
  Xvfb :90 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  export DISPLAY=:90
  sleep 1
fi
exec "$root/build/bin/quillo"
