#!/usr/bin/env bash
# Installs whatever this machine is missing (Debian packages, the pinned npm packages), then
# configures and builds Quillo into build/. Safe to run again: it does nothing that is already done.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

log() { printf '[setup] %s\n' "$*"; }

# --- Debian packages -------------------------------------------------------------------------
mapfile -t wanted < <(grep -v '^#' tools/debian-packages.txt | tr ' ' '\n' | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  log "installing ${#missing[@]} Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# --- pinned npm packages, unpacked without a node_modules tree ---------------------------------
deps="$root/.deps"
mkdir -p "$deps/npm"
while read -r spec dir; do
  [[ -z "$spec" || "$spec" == \#* ]] && continue
  if [[ ! -f "$deps/npm/$dir/.done" ]]; then
    log "fetching npm package $spec"
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent "$spec" >/dev/null && mkdir -p x && tar xzf ./*.tgz -C x)
    rm -rf "${deps:?}/npm/$dir"
    mv "$tmp/x/package" "$deps/npm/$dir"
    rm -rf "$tmp"
    touch "$deps/npm/$dir/.done"
  fi
done < tools/npm-packages.txt

# Node peers for tests (a foreign WebSocket server, the colour reference) with pinned versions.
if [[ -f tools/node/package.json ]]; then
  stamp="$deps/node_modules.stamp"
  if [[ ! -f "$stamp" || tools/node/package.json -nt "$stamp" || tools/node/package-lock.json -nt "$stamp" ]]; then
    log "installing node test peers"
    rm -rf "$deps/node"; mkdir -p "$deps/node"
    cp tools/node/package.json "$deps/node/"
    [[ -f tools/node/package-lock.json ]] && cp tools/node/package-lock.json "$deps/node/"
    (cd "$deps/node" && npm install --silent --no-audit --no-fund >/dev/null)
    touch "$stamp"
  fi
fi

# --- configure and build ------------------------------------------------------------------------
build="$root/build"
# ccache keys on paths relative to the checkout, so a fresh clone reuses what an earlier build of
# the same sources compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if [[ ! -f "$build/build.ninja" ]]; then
  log "configuring"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
log "building"
cmake --build "$build" -j "$(nproc)"
