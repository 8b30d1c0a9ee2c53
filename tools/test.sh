#!/usr/bin/env bash
# Sets up and builds (tools/setup.sh), then runs every test. The test rig (Xvfb with a tray,
# PulseAudio with null and virtual devices, a private D-Bus with gnome-keyring, nginx, Node peers)
# is started and stopped by CTest fixtures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
cd "$root/build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
