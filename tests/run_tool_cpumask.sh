#!/usr/bin/env bash
# Usage: run_tool_cpumask.sh TOOL CONFORMANCE_DIR
# The tool's --cpumask chooses the routines that run: under callgrind, a
# decode at mask 0 calls no SSSE3 or SSE4.1 routine, and one at mask 7 calls
# SSSE3 routines on a processor that has them.
set -u
tool=$1 dir=$2
stream=$dir/inter-nofilter-ld-8.ivf
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "valgrind is not installed: skipped"
  exit 77
fi
if [ ! -f "$stream" ]; then
  echo "conformance streams not found at $dir: skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The routines of the levels above SSE2 that a decode at `mask` ran.
routines() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.$1" -q \
    "$tool" -i "$stream" --md5 --quiet --threads 1 --cpumask "$1" >"$tmp/md5.$1" || return 1
  # Only the function rows: a cost, then file:function. Annotated source (a
  # build with debug information) is turned off, since its lines name every
  # routine whether it ran or not; the file part is dropped, so that a row of
  # an SSSE3 file's inlined helper counts by the function it ran in.
  callgrind_annotate --auto=no --threshold=100 --show-percs=no "$tmp/cg.$1" 2>/dev/null |
    sed -nE 's/^ *[0-9][0-9,]* +[^:]+:(.*)$/\1/p' |
    grep -oE 'quolt_[a-z0-9_]+_(ssse3|sse4)' | sort -u
}
status=0
at0=$(routines 0) || { echo "decode at mask 0 failed"; exit 1; }
if [ -n "$at0" ]; then
  echo "mask 0 ran routines of higher levels:"; echo "$at0"; status=1
fi
if grep -q ssse3 /proc/cpuinfo; then
  at7=$(routines 7) || { echo "decode at mask 7 failed"; exit 1; }
  if [ -z "$at7" ]; then
    echo "mask 7 ran no SSSE3 or SSE4.1 routine"; status=1
  else
    echo "mask 7 ran: $(echo $at7)"
  fi
  cmp -s "$tmp/md5.0" "$tmp/md5.7" || { echo "masks 0 and 7 decode differently"; status=1; }
fi
exit $status
