#!/usr/bin/env bash
# Decoding speed and peak memory of the bench streams.
# Usage: bench/decode_bench.sh [BUILD_DIR] [THREADS...]
#   BUILD_DIR  build folder with the quolt tool (default: build)
#   THREADS    thread counts to measure (default: 1)
# Environment: FRAMEDELAY (frames decoded at once, default 0: automatic) and
# MD5 (1, the default: hash the output as the conformance tests do; 0: decode
# only).
# Each stream is decoded three times per thread count; the best frame rate and
# the peak resident memory of that run are reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1)
corpus=${QUOLT_CONFORMANCE_DIR:-$root/../shared/conformance}
tool=$build/quolt
delay=${FRAMEDELAY:-0}
hash=()
[ "${MD5:-1}" = 0 ] || hash=(--md5)
printf '%-16s %8s %10s %12s\n' stream threads fps "peak MiB"
for s in bench-1080p-8 bench-1080p-10; do
  f=$corpus/$s.ivf
  [ -f "$f" ] || { echo "$f not found" >&2; exit 1; }
  for t in "${threads[@]}"; do
    best=0 mem=0
    for _ in 1 2 3; do
      line=$("$tool" -i "$f" "${hash[@]}" --threads "$t" --framedelay "$delay" 2>&1 >/dev/null | tr '\r' '\n' | grep 'decoded' | tail -1)
      fps=$(sed -E 's/.*\(([0-9.]+) fps\).*/\1/' <<<"$line")
      peak=$(sed -E 's/.*peak memory ([0-9.]+) MiB.*/\1/' <<<"$line")
      if awk -v a="$fps" -v b="$best" 'BEGIN { exit !(a > b) }'; then best=$fps mem=$peak; fi
    done
    printf '%-16s %8s %10s %12s\n' "$s" "$t" "$best" "$mem"
  done
done
