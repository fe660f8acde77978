#!/usr/bin/env bash
# The worker pipeline's goals, measured: decoding speed of the bench streams
# with 8 workers against one, at the default frame delay and --framedelay 8
# (the two 8-bit streams also at --framedelay 1), the peak memory at 8
# workers, and, from a traced run, how close bench-1080p-8 at --framedelay 8
# comes to its critical path.
# Usage: bench/pipeline_bench.sh [BUILD_DIR [TRACE_BUILD_DIR]]
#   BUILD_DIR        build folder with the quolt tool (default: build)
#   TRACE_BUILD_DIR  a -DQUOLT_TRACE=ON build with quolt and trace_report
#                    (default: build-trace, skipped when absent)
# Environment: CPUS (the processors to pin to, default 0-7), RUNS (best of
# how many interleaved runs, default 5), WORKERS (default 8; the goals are
# those of 8 workers, and judged only then).
# Each figure is the best wall-clock time of RUNS interleaved runs of the
# tool pinned to CPUS, decoding to /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
trace_build=${2:-$root/build-trace}
corpus=${QUOLT_CONFORMANCE_DIR:-$root/../shared/conformance}
cpus=${CPUS:-0-7}
runs=${RUNS:-5}
w=${WORKERS:-8}
tool=$build/quolt
[ -x "$tool" ] || { echo "pipeline_bench: $tool not found" >&2; exit 1; }

# name stream threads delay
cases=("8-1w bench-1080p-8 1 0" "8-d0 bench-1080p-8 $w 0" "8-d8 bench-1080p-8 $w 8"
       "8-d1 bench-1080p-8 $w 1" "tiles-1w bench-1080p-8-tiles 1 0" "tiles-d0 bench-1080p-8-tiles $w 0"
       "tiles-d8 bench-1080p-8-tiles $w 8" "tiles-d1 bench-1080p-8-tiles $w 1"
       "10-1w bench-1080p-10 1 0" "10-d0 bench-1080p-10 $w 0" "10-d8 bench-1080p-10 $w 8")
declare -A best mem
for _ in $(seq "$runs"); do
  for c in "${cases[@]}"; do
    set -- $c
    f=$corpus/$2.ivf
    [ -f "$f" ] || { echo "pipeline_bench: $f not found" >&2; exit 1; }
    s=$(date +%s%N)
    line=$(taskset -c "$cpus" "$tool" "$f" --threads "$3" --framedelay "$4" -o /dev/null 2>&1 >/dev/null |
           tr '\r' '\n' | grep 'decoded' | tail -1)
    e=$(date +%s%N)
    ms=$(( (e - s) / 1000000 ))
    if [ -z "${best[$1]:-}" ] || [ "$ms" -lt "${best[$1]}" ]; then best[$1]=$ms; fi
    mem[$1]=$(sed -E 's/.*peak memory ([0-9.]+) MiB.*/\1/' <<<"$line")
  done
done

sec() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-20s %9s %17s %17s %17s\n' stream "1 worker" "$w w, delay 0" "$w w, delay 8" "$w w, delay 1"
for s in 8 tiles 10; do
  name=bench-1080p-$s; [ $s = 8 ] && name=bench-1080p-8; [ $s = 10 ] && name=bench-1080p-10
  [ $s = tiles ] && name=bench-1080p-8-tiles
  one=${best[$s-1w]}
  row=$(printf '%-20s %9s' "$name" "$(sec "$one")")
  for d in d0 d8 d1; do
    k=$s-$d
    if [ -n "${best[$k]:-}" ]; then row+=$(printf ' %9s (%5sx)' "$(sec "${best[$k]}")" "$(ratio "$one" "${best[$k]}")")
    else row+=$(printf ' %17s' '')
    fi
  done
  echo "$row"
done
echo "peak memory at $w workers (MiB): bench-1080p-8 delay 0 ${mem[8-d0]}, delay 8 ${mem[8-d8]}; tiles delay 0 ${mem[tiles-d0]}; 10-bit delay 0 ${mem[10-d0]}"

# The goals are set for 8 workers: at another count each figure is printed
# without one.
goal() { # description, figure, wanted
  local ok=missed
  if [ "$w" != 8 ]; then
    printf '  %-58s %6s\n' "$1" "$2"
    return
  fi
  awk -v a="$2" -v b="$3" 'BEGIN { exit !(a >= b) }' && ok=met
  printf '  %-58s %6s (goal %s): %s\n' "$1" "$2" "$3" "$ok"
}
if [ "$w" = 8 ]; then echo "goals:"
else echo "figures (the goals are set for 8 workers, not judged at $w):"
fi
goal "bench-1080p-8-tiles, $w workers, default delay: speed-up" "$(ratio "${best[tiles-1w]}" "${best[tiles-d0]}")" 6
goal "bench-1080p-8, $w workers, default delay: speed-up" "$(ratio "${best[8-1w]}" "${best[8-d0]}")" 2.2
goal "bench-1080p-10, $w workers, default delay: speed-up" "$(ratio "${best[10-1w]}" "${best[10-d0]}")" 2.5
goal "bench-1080p-8, $w workers, --framedelay 1: speed-up" "$(ratio "${best[8-1w]}" "${best[8-d1]}")" 1.2

if [ -x "$trace_build/quolt" ] && [ -x "$trace_build/trace_report" ]; then
  trace=$(mktemp)
  trap 'rm -f "$trace"' EXIT
  cp_best=0 span_best=0
  for _ in $(seq "$runs"); do
    QUOLT_TRACE=$trace taskset -c "$cpus" "$trace_build/quolt" "$corpus/bench-1080p-8.ivf" --threads "$w" \
      --framedelay 8 -o /dev/null --quiet
    r=$("$trace_build/trace_report" "$trace")
    span=$(sed -nE 's/^span ([0-9.]+) ms.*/\1/p' <<<"$r")
    cpath=$(sed -nE 's/.*critical path ([0-9.]+) ms.*/\1/p' <<<"$r" | head -1)
    # The run closest to its own critical path.
    if awk -v a="$cpath" -v b="$span" -v c="$cp_best" -v d="$span_best" 'BEGIN { exit !(d == 0 || a / b > c / d) }'; then
      cp_best=$cpath span_best=$span
    fi
  done
  goal "bench-1080p-8, --framedelay 8: critical path / span (traced)" "$(ratio "$cp_best" "$span_best")" 0.85
  echo "  (critical path $cp_best ms of a $span_best ms span; trace_report TRACE --path shows the path)"
else
  echo "  (no trace build in $trace_build: the critical-path goal is not measured)"
fi
