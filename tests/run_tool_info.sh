#!/usr/bin/env bash
# Usage: run_tool_info.sh TOOL CONFORMANCE_DIR
# Every corpus stream's --info line must report the manifest's bit depth and
# layout and a maximum frame size at least as large as the manifest's, then
# its colour description and one line per operating point; the container's
# frame rate and count, the operating points' layers and the HDR metadata of
# the first temporal unit are checked on the streams that have them.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
manifest=$dir/manifest.tsv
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
  [[ "$out" =~ ([0-9]+)\ operating\ point ]] && ops=${BASH_REMATCH[1]}
  if ! grep -q '^colour: primaries [0-9]* (.*), transfer [0-9]* (.*), matrix [0-9]* (.*), .* range, chroma position' \
      <<<"$out" || [ "$(grep -c '^operating point [0-9]*: level' <<<"$out")" != "$ops" ]; then
    echo "$name: no colour line or not $ops operating point lines: $out"; fail=1
  fi
done <"$manifest"
# stream, a line its report must hold
while IFS='|' read -r file line; do
  if ! "$tool" "$dir/$file" --info 2>&1 | grep -qxF "$line"; then
    echo "$file: no line '$line' in: $("$tool" "$dir/$file" --info 2>&1)"; fail=1
  fi
done <<'LINES'
full-p8-8.ivf|ivf: 416x240, frame rate 30/1 (30.000 frames per second), 20 frames
full-p8-8.ivf|operating point 0: level 2.0, main tier, idc 0x000, every layer
layers-10.annexb|timing: 4560/19 ticks per second, 8 ticks per picture (30.000 frames per second)
layers-10.annexb|operating point 0: level 2.0, main tier, idc 0x703, spatial layers 0, 1, 2, temporal layers 0, 1
layers-10.annexb|operating point 5: level 2.0, main tier, idc 0x101, spatial layers 0, temporal layers 0
hdr-10.ivf|content light level: maximum 1000 cd/m2, maximum frame average 400 cd/m2
hdr-10.ivf|mastering display: primaries red (0.6800, 0.3200), green (0.2650, 0.6900), blue (0.1500, 0.0600), white point (0.3127, 0.3290), luminance minimum 0.0001, maximum 1000.0000 cd/m2
LINES
finish "all streams report their sequence header"
