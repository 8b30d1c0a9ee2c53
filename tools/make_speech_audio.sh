#!/usr/bin/env bash
# Speech audio for recognition tests and benchmarks, made with espeak-ng and sox:
#   make_speech_audio.sh OUT.raw GAP_SECONDS "sentence" ["sentence" …]
# OUT.raw is raw signed 16-bit little-endian PCM, 16 kHz, mono: GAP_SECONDS of silence, then each
# sentence followed by GAP_SECONDS of silence. sox runs without dither (-D), so the same input
# always gives the same bytes.
set -euo pipefail
if [[ $# -lt 3 ]]; then
  echo "usage: $0 OUT.raw GAP_SECONDS sentence…" >&2
  exit 2
fi
out=$1 gap=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gap_bytes=$(awk -v s="$gap" 'BEGIN { printf "%d", s * 16000 * 2 }')
head -c "$gap_bytes" /dev/zero >"$tmp/gap.raw"
cp "$tmp/gap.raw" "$tmp/out.raw"
for sentence in "$@"; do
  espeak-ng -v en-us -s 150 -w "$tmp/s.wav" "$sentence"
  sox -D "$tmp/s.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$tmp/s.raw"
  cat "$tmp/s.raw" "$tmp/gap.raw" >>"$tmp/out.raw"
done
mv "$tmp/out.raw" "$out"
