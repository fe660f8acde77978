#!/usr/bin/env bash
# Usage: run_tool_output.sh TOOL CONFORMANCE_DIR
# Output forms: --framemd5 hashes each picture of the raw output; Y4M goes to
# a file by its name (either case) or to standard output with --format, and
# its header gives the frame rate (the stream's timing information, else the
# container's, else 25:1), the colour range and the chroma siting; --md5
# hashes the raw planes, or the Y4M file with --format y4m, and writes
# nothing else; the input may be the positional argument or a pipe (IVF, raw
# OBUs, Annex B); --limit stops after that many pictures, 0 meaning no limit.
set -u
source "$(dirname "$0")/tool_test_lib.sh"

# Per-picture MD5s are those of the frame-sized slices of the raw output.
stream=$dir/full-p8-8.ivf
"$tool" "$stream" -o "$tmp/all.yuv" --framemd5 --quiet >"$tmp/frames.txt" || bad "--framemd5 with -o: exit $?"
frame_bytes=$((416 * 240 * 3 / 2))
split -b "$frame_bytes" -d -a 3 "$tmp/all.yuv" "$tmp/slice."
i=0
for f in "$tmp"/slice.*; do
  echo "$(md5sum <"$f" | cut -c1-32)  $i 416x240"
  i=$((i + 1))
done >"$tmp/slices.txt"
cmp -s "$tmp/frames.txt" "$tmp/slices.txt" || bad "--framemd5 lines differ from the slices of the raw output"
[ "$(wc -l <"$tmp/frames.txt")" = 20 ] || bad "--framemd5: $(wc -l <"$tmp/frames.txt") lines, want 20"

# Positional input and -i, file and pipe, for each container.
for name in full-p8-8 inter-nofilter-8-obu full-p5-10-annexb; do
  file=$(manifest_field "$name" 2)
  want=$(manifest_field "$name" 3)
  for how in positional input pipe; do
    case $how in
      positional) got=$("$tool" "$dir/$file" --md5 --quiet) ;;
      input) got=$("$tool" -i "$dir/$file" --md5 --quiet) ;;
      pipe) got=$(cat "$dir/$file" | "$tool" - --md5 --quiet) ;;
    esac
    [ "$got" = "$want" ] || bad "$name, $how input: MD5 '$got', want $want"
  done
done

# Y4M: the file named .y4m or .Y4M, and standard output with --format y4m,
# hold the same bytes: a header, then each picture after a FRAME line.
"$tool" "$stream" -o "$tmp/a.y4m" --quiet || bad "-o a.y4m: exit $?"
"$tool" "$stream" -o "$tmp/b.Y4M" --quiet || bad "-o b.Y4M: exit $?"
"$tool" "$stream" --format y4m --quiet >"$tmp/c.y4m" || bad "--format y4m: exit $?"
"$tool" "$stream" --format y4m -o - --quiet >"$tmp/d.y4m" || bad "--format y4m -o -: exit $?"
[ "$(head -n 1 "$tmp/a.y4m")" = "YUV4MPEG2 W416 H240 F30:1 Ip A0:0 C420jpeg" ] ||
  bad "Y4M header '$(head -n 1 "$tmp/a.y4m")'"
header=$(head -n 1 "$tmp/a.y4m" | wc -c)
[ "$(wc -c <"$tmp/a.y4m")" = $((header + 20 * (6 + frame_bytes))) ] || bad "Y4M: not 20 pictures"
for f in b.Y4M c.y4m d.y4m; do
  cmp -s "$tmp/a.y4m" "$tmp/$f" || bad "$f differs from a.y4m"
done
"$tool" "$stream" --format yuv -o "$tmp/raw.y4m" --quiet || bad "--format yuv: exit $?"
cmp -s "$tmp/raw.y4m" "$tmp/all.yuv" || bad "--format yuv does not write raw planes"

# --md5 prints only the MD5 of the form --format names.
want_y4m=$(md5sum <"$tmp/a.y4m" | cut -c1-32)
want_raw=$(manifest_field full-p8-8 3)
for c in "y4m $want_y4m" "yuv $want_raw" "Y4M $want_y4m"; do
  read -r format want <<<"$c"
  "$tool" "$stream" --md5 --format "$format" --quiet >"$tmp/md5.out" || bad "--md5 --format $format: exit $?"
  printf '%s\n' "$want" | cmp -s - "$tmp/md5.out" ||
    bad "--md5 --format $format: wrote $(wc -c <"$tmp/md5.out") bytes, want the line $want"
done

# The Y4M header: still-8 (IVF at 30 frames per second, no timing
# information) with byte 53, which holds the colour range and the chroma
# sample position of its sequence header, set to each value; layers-10 (Annex
# B) has timing information: 4560 ticks per second, 19 ticks per display
# tick, 8 display ticks per picture; a raw OBU stream has no frame rate.
# The pictures stay the same.
still=$dir/still-8.ivf
want_still=$(manifest_field still-8 3)
while IFS='|' read -r byte info header; do
  cp "$still" "$tmp/still.ivf"
  printf "$byte" | dd of="$tmp/still.ivf" bs=1 seek=53 conv=notrunc 2>/dev/null
  "$tool" "$tmp/still.ivf" --info | grep -qF "$info" || bad "still-8 with byte 53 $byte: not $info"
  got=$("$tool" "$tmp/still.ivf" --format y4m --quiet | head -n 1)
  [ "$got" = "$header" ] || bad "still-8 with byte 53 $byte: Y4M header '$got', want '$header'"
  [ "$("$tool" "$tmp/still.ivf" --md5 --quiet)" = "$want_still" ] || bad "still-8 with byte 53 $byte: other pictures"
done <<'CASES'
\x05|limited range, chroma position 0 (unknown)|YUV4MPEG2 W200 H120 F30:1 Ip A0:0 C420jpeg
\x25|full range, chroma position 0 (unknown)|YUV4MPEG2 W200 H120 F30:1 Ip A0:0 C420jpeg XCOLORRANGE=FULL
\x0d|limited range, chroma position 1 (vertical)|YUV4MPEG2 W200 H120 F30:1 Ip A0:0 C420mpeg2
\x15|limited range, chroma position 2 (colocated)|YUV4MPEG2 W200 H120 F30:1 Ip A0:0 C420paldv
\x3d|full range, chroma position 3 (reserved)|YUV4MPEG2 W200 H120 F30:1 Ip A0:0 C420jpeg XCOLORRANGE=FULL
CASES
while IFS='|' read -r file args header; do
  # shellcheck disable=SC2086
  got=$("$tool" "$dir/$file" $args --format y4m --limit 1 --quiet | head -n 1)
  [ "$got" = "$header" ] || bad "$file: Y4M header '$got', want '$header'"
done <<'CASES'
layers-10.annexb|--alllayers 0|YUV4MPEG2 W105 H89 F30:1 Ip A0:0 C420p10
inter-nofilter-8.obu||YUV4MPEG2 W352 H288 F25:1 Ip A0:0 C420jpeg
422-10.ivf||YUV4MPEG2 W176 H144 F30:1 Ip A0:0 C422p10
mono-8.ivf||YUV4MPEG2 W176 H144 F30:1 Ip A0:0 Cmono
CASES

# --limit N writes the first N pictures; 0 writes them all.
"$tool" "$stream" --framemd5 --quiet --limit 3 >"$tmp/limit3.txt"
head -n 3 "$tmp/frames.txt" | cmp -s - "$tmp/limit3.txt" || bad "--limit 3: $(wc -l <"$tmp/limit3.txt") pictures"
[ "$("$tool" "$stream" --md5 --quiet --limit 0)" = "$(manifest_field full-p8-8 3)" ] || bad "--limit 0 does not decode all"

finish "the tool writes every output form"
