#!/usr/bin/env bash
# Usage: run_tool_messages.sh TOOL CONFORMANCE_DIR
# What the tool says about unreadable input, an output that cannot be
# written and settings the stream does not have; every line it writes to the
# standard error stream starts with "quolt:", the decoder's own messages too.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
stream=$dir/intra-nofilter-8.ivf
: >"$tmp/empty.ivf"
head -c 4096 /dev/zero | tr '\0' '\377' >"$tmp/unknown.bin"
printf 'DKIF\0\0' >"$tmp/short.ivf"
mkdir "$tmp/folder"
# the input, the exit status, a line the standard error stream must hold
while IFS='|' read -r input status line; do
  "$tool" "$input" --md5 >/dev/null 2>"$tmp/err"
  rc=$?
  [ $rc = "$status" ] || bad "$input: exit $rc, want $status"
  grep -qxF "$line" "$tmp/err" || bad "$input: messages '$(cat "$tmp/err")', want '$line'"
  tr '\r' '\n' <"$tmp/err" >>"$tmp/all.err"
done <<CASES
$tmp/empty.ivf|1|quolt: '$tmp/empty.ivf' is empty
$tmp/folder|1|quolt: '$tmp/folder' is a directory, not a stream
$tmp/unknown.bin|1|quolt: '$tmp/unknown.bin': unknown format (not IVF, a raw OBU stream or Annex B)
$tmp/short.ivf|1|quolt: '$tmp/short.ivf': truncated IVF file header
$tmp/missing.ivf|1|quolt: cannot open '$tmp/missing.ivf': No such file or directory
CASES

# A full disk.
if [ -w /dev/full ]; then
  "$tool" "$stream" -o /dev/full 2>"$tmp/err"
  rc=$?
  [ $rc = 1 ] || bad "output to /dev/full: exit $rc, want 1"
  grep -qx 'quolt: error writing the output: No space left on device' "$tmp/err" ||
    bad "output to /dev/full: messages '$(cat "$tmp/err")'"
  tr '\r' '\n' <"$tmp/err" >>"$tmp/all.err"
fi

# An operating point the stream does not have: a warning, and point 0.
want=$(manifest_field intra-nofilter-8 3)
got=$("$tool" "$stream" --md5 --oppoint 5 2>"$tmp/err")
[ "$got" = "$want" ] || bad "--oppoint 5: MD5 $got, want $want"
grep -qx 'quolt: warning: --oppoint 5: the stream has 1 operating point (0 to 0); operating point 0 is decoded' \
  "$tmp/err" || bad "--oppoint 5: messages '$(cat "$tmp/err")'"
tr '\r' '\n' <"$tmp/err" >>"$tmp/all.err"

# The decoder's own log line, with the tool's prefix.
"$tool" "$stream" --md5 --sizelimit 100 >/dev/null 2>"$tmp/err"
grep -qx 'quolt: Frame size 352x288 exceeds limit 100' "$tmp/err" ||
  bad "--sizelimit 100: messages '$(cat "$tmp/err")'"
tr '\r' '\n' <"$tmp/err" >>"$tmp/all.err"

# The progress line and the summary.
"$tool" "$stream" -o "$tmp/out.yuv" 2>"$tmp/err" || bad "plain decode: exit $?"
tr '\r' '\n' <"$tmp/err" | grep -qE '^quolt: decoded 6 frames in [0-9.]+ s' || bad "summary: '$(cat "$tmp/err")'"
tr '\r' '\n' <"$tmp/err" >>"$tmp/all.err"

if grep -v '^quolt: ' "$tmp/all.err" | grep -q .; then
  bad "lines without the prefix: $(grep -v '^quolt: ' "$tmp/all.err")"
fi
finish "the tool names each problem"
