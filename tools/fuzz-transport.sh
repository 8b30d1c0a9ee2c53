#!/usr/bin/env bash
# Fuzzes the practice protocol readers with libFuzzer (clang, AddressSanitizer, UBSan) for a
# bounded time. Not part of CI. Builds in build-fuzz/ (its own folder, never build/).
# Usage: tools/fuzz-transport.sh [seconds=60]
# Findings are written to build-fuzz/fuzz-artifacts/; the new corpus to build-fuzz/fuzz-corpus/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
deps=${QUILLO_DEPS_DIR:-$root/.deps}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLO_FUZZ=ON -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF -DQUILLO_DEPS_DIR="$deps" >/dev/null
fi
cmake --build "$build" --target fuzz_practice_frame

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
log="$build/fuzz-transport.log"
set +e
"$build/fuzz/fuzz_practice_frame" \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
  -dict="$root/fuzz/transport/practice.dict" -artifact_prefix="$build/fuzz-artifacts/" \
  "$build/fuzz-corpus" "$root/fuzz/transport/seeds" 2>&1 | tee "$log" | grep -E '^(#[0-9]+ +(INITED|DONE)|Done|==[0-9]+==ERROR|SUMMARY|stat::)'
status=${PIPESTATUS[0]}
set -e
crashes=$(find "$build/fuzz-artifacts" -type f | wc -l)
echo "fuzz-transport: exit $status, $crashes finding(s) in $build/fuzz-artifacts, full log $log"
exit "$status"
