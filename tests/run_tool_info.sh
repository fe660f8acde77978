#!/usr/bin/env bash
# Usage: run_tool_info.sh TOOL CONFORMANCE_DIR
# Every corpus stream's --info line must report the manifest's bit depth and
# layout and a maximum frame size at least as large as the manifest's.
set -u
tool=$1 dir=$2
manifest=$dir/manifest.tsv
if [ ! -f "$manifest" ]; then
  echo "conformance streams not found at $dir: skipped"
  exit 77
fi
fail=0
while IFS=$'\t' read -r name file md5 frames width height bits layout opts features; do
  [ "$name" = name ] && continue
  out=$("$tool" -i "$dir/$file" --info 2>&1)
  case $layout in 420) l=4:2:0 ;; 422) l=4:2:2 ;; 444) l=4:4:4 ;; mono) l=4:0:0 ;; esac
  if [[ ! "$out" =~ ([0-9]+)x([0-9]+),\ ([0-9]+)\ bits,\ ([0-9:]+) ]]; then
    echo "$name: unexpected output: $out"; fail=1; continue
  fi
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} b=${BASH_REMATCH[3]} lay=${BASH_REMATCH[4]}
  if [ "$b" != "$bits" ] || [ "$lay" != "$l" ] || [ "$w" -lt "$width" ] || [ "$h" -lt "$height" ]; then
    echo "$name: got ${w}x${h} $b bits $lay, manifest ${width}x${height} $bits bits $l"; fail=1
  fi
done <"$manifest"
[ $fail = 0 ] && echo "all streams report their sequence header"
exit $fail
