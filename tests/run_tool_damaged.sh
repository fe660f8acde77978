#!/usr/bin/env bash
# Usage: run_tool_damaged.sh TOOL CONFORMANCE_DIR
# Damaged input: a truncated or corrupted stream gives, on one thread and on
# eight, the same pictures, which are the intact stream's pictures of the
# temporal units before the damage, then a message that names the problem
# and where, and exit status 1. An empty IVF frame is skipped with a warning
# (and nothing leaks: this test also runs in the sanitizer build). A Y4M
# output refuses a second picture size. --md5 gives the MD5 of the pictures
# written before the error.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
src=$dir/full-p8-8.ivf

"$tool" "$src" --framemd5 --quiet >"$tmp/intact.txt" || bad "intact stream: exit $?"
[ "$(wc -l <"$tmp/intact.txt")" = 20 ] || bad "intact stream: $(wc -l <"$tmp/intact.txt") pictures, want 20"

# Overwrites bytes of a copy of the stream: corrupt OUT OFFSET HEXBYTES.
corrupt() {
  cp "$src" "$1"
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
head -c 186000 "$src" >"$tmp/cut186000.ivf"
head -c 20000 "$src" >"$tmp/cut20000.ivf"
corrupt "$tmp/tiles5.ivf" 80000 '\xff\xff\xff\xff\xff\xff\xff\xff'
corrupt "$tmp/header1.ivf" 15760 '\x00\x00\x00\x00\x00\x00'

# name, pictures written, the last message
cases=(
  "cut186000 19 quolt: truncated IVF frame at byte 186000, temporal unit 19"
  "cut20000 1 quolt: truncated IVF frame at byte 20000, temporal unit 1"
  "tiles5 5 quolt: error decoding temporal unit 5 (byte 76916): Invalid argument"
  "header1 1 quolt: error decoding temporal unit 1 (byte 15739): Invalid argument"
)
for c in "${cases[@]}"; do
  read -r name want msg <<<"$c"
  for t in 1 8; do
    out=$tmp/$name.t$t
    "$tool" "$tmp/$name.ivf" --framemd5 --quiet --threads "$t" >"$out.txt" 2>"$out.err"
    rc=$?
    [ $rc = 1 ] || bad "$name, $t threads: exit $rc, want 1"
    [ "$(tail -n 1 "$out.err")" = "$msg" ] || bad "$name, $t threads: last message '$(tail -n 1 "$out.err")', want '$msg'"
    head -n "$want" "$tmp/intact.txt" | cmp -s - "$out.txt" ||
      bad "$name, $t threads: $(wc -l <"$out.txt") pictures, want the intact stream's first $want"
  done
done

# An IVF frame of size 0 after the first frame: skipped, every picture decoded.
want_md5=$(manifest_field full-p8-8 3)
{ head -c 15739 "$src"; printf '\0\0\0\0\1\0\0\0\0\0\0\0'; tail -c +15740 "$src"; } >"$tmp/empty-frame.ivf"
for t in 1 8; do
  got=$("$tool" "$tmp/empty-frame.ivf" --md5 --quiet --threads "$t" 2>"$tmp/empty.err")
  rc=$?
  [ $rc = 0 ] && [ "$got" = "$want_md5" ] || bad "empty IVF frame, $t threads: exit $rc, MD5 $got"
  grep -qx 'quolt: warning: empty IVF frame at byte 15739, temporal unit 1: skipped' "$tmp/empty.err" ||
    bad "empty IVF frame, $t threads: messages '$(cat "$tmp/empty.err")'"
done

# resize-8 changes its frame size: a Y4M file keeps the pictures before the
# change and the tool says why it stops; raw planes take every size.
resize=$dir/resize-8.ivf
"$tool" "$resize" -o "$tmp/resize.y4m" --quiet 2>"$tmp/resize.err"
rc=$?
[ $rc = 1 ] || bad "resize-8 to Y4M: exit $rc, want 1"
grep -q 'a Y4M file has one picture size' "$tmp/resize.err" && grep -q '\.yuv' "$tmp/resize.err" ||
  bad "resize-8 to Y4M: message '$(cat "$tmp/resize.err")'"
header=$(head -n 1 "$tmp/resize.y4m" | wc -c)
[ "$(wc -c <"$tmp/resize.y4m")" = $((header + 6 + 352 * 288 * 3 / 2)) ] ||
  bad "resize-8 to Y4M: not the one picture before the size change"
want_md5=$(manifest_field resize-8 3)
"$tool" "$resize" -o "$tmp/resize.yuv" --quiet || bad "resize-8 to .yuv: exit $?"
[ "$(md5sum <"$tmp/resize.yuv" | cut -c1-32)" = "$want_md5" ] || bad "resize-8 to .yuv: wrong output"

# --md5 when decoding stops on an error prints the MD5 of the pictures
# written before it, and exits with 1: after a damaged unit (those of the
# intact stream's first units), and where a Y4M output refuses a new size
# (the Y4M file above).
"$tool" "$src" --limit 5 -o "$tmp/first5.yuv" --quiet || bad "--limit 5: exit $?"
while IFS='|' read -r input args want; do
  # shellcheck disable=SC2086
  got=$("$tool" "$input" --md5 $args --quiet 2>/dev/null)
  rc=$?
  [ $rc = 1 ] && [ "$got" = "$want" ] || bad "$input --md5 $args: exit $rc, MD5 '$got', want $want"
done <<CASES
$tmp/tiles5.ivf|--threads 1|$(md5sum <"$tmp/first5.yuv" | cut -c1-32)
$tmp/tiles5.ivf|--threads 8|$(md5sum <"$tmp/first5.yuv" | cut -c1-32)
$resize|--format y4m|$(md5sum <"$tmp/resize.y4m" | cut -c1-32)
CASES

finish "damaged input gives the same pictures and message on every thread count"
