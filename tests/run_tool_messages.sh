#!/usr/bin/env bash
# Usage: run_tool_messages.sh TOOL CONFORMANCE_DIR
# What the tool says about unreadable input, an output that cannot be
# opened or written, an output thread that cannot start, settings the stream
# does not have and a frame over the size limit; every line it writes to the
# standard error stream starts with "quolt:", the decoder's own messages too, as a terminal shows them with the
# progress line (forced with --progress). The progress line shows only on a
# terminal or with --progress, and on a terminal the results (MD5 lines) and
# the summary erase it: none of them lands on it.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
stream=$dir/intra-nofilter-8.ivf
: >"$tmp/empty.ivf"
head -c 4096 /dev/zero | tr '\0' '\377' >"$tmp/unknown.bin"
printf 'DKIF\0\0' >"$tmp/short.ivf"
mkdir "$tmp/folder"
# the input, the exit status, a line the standard error stream must hold
while IFS='|' read -r input status line; do
  "$tool" "$input" --md5 --progress >/dev/null 2>"$tmp/err"
  rc=$?
  [ $rc = "$status" ] || bad "$input: exit $rc, want $status"
  grep -qxF "$line" "$tmp/err" || bad "$input: messages '$(cat "$tmp/err")', want '$line'"
  screen <"$tmp/err" >>"$tmp/all.err"
done <<CASES
$tmp/empty.ivf|1|quolt: '$tmp/empty.ivf' is empty
$tmp/folder|1|quolt: '$tmp/folder' is a directory, not a stream
$tmp/unknown.bin|1|quolt: '$tmp/unknown.bin': unknown format (not IVF, a raw OBU stream or Annex B)
$tmp/short.ivf|1|quolt: '$tmp/short.ivf': truncated IVF file header
$tmp/missing.ivf|1|quolt: cannot open '$tmp/missing.ivf': No such file or directory
CASES

# A full disk.
if [ -w /dev/full ]; then
  "$tool" "$stream" -o /dev/full --progress 2>"$tmp/err"
  rc=$?
  [ $rc = 1 ] || bad "output to /dev/full: exit $rc, want 1"
  screen <"$tmp/err" | grep -qx 'quolt: error writing the output: No space left on device' ||
    bad "output to /dev/full: messages '$(cat "$tmp/err")'"
  screen <"$tmp/err" >>"$tmp/all.err"
fi

# An output file that cannot be opened.
"$tool" "$stream" -o "$tmp/folder/none/out.yuv" 2>"$tmp/err"
rc=$?
[ $rc = 1 ] && [ "$(cat "$tmp/err")" = "quolt: cannot open '$tmp/folder/none/out.yuv' for writing: No such file or directory" ] ||
  bad "output in a missing folder: exit $rc, messages '$(cat "$tmp/err")'"
screen <"$tmp/err" >>"$tmp/all.err"

# An output thread that cannot start, for each output that needs one: under a
# stack limit larger than the address space, which glibc gives a new thread
# as its stack size (2^47 KiB; 3.5 GiB for a 32-bit tool, which reads 4 GiB or
# more as no limit). The writer is the first thread the tool starts, before
# any file is opened: a file it would write is left as it was.
# ThreadSanitizer maps its shadow memory at fixed addresses, and the kernel's
# layout for such a stack limit overlaps them: it does not start there.
if [[ "${QUOLT_SANITIZE:-}" == *thread* ]]; then
  echo "ThreadSanitizer does not start under a stack limit this large: the output thread case is skipped"
else
  limit=137438953472
  [ "$(od -An -tx1 -j4 -N1 "$tool" | tr -d ' ')" = 01 ] && limit=3670016 # ELF class 1: 32-bit
  echo kept >"$tmp/kept.yuv"
  for args in --md5 --framemd5 "-o $tmp/kept.yuv"; do
    # shellcheck disable=SC2086
    (ulimit -s $limit && exec "$tool" "$dir/still-8.ivf" $args) >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc = 1 ] && [[ "$(cat "$tmp/err")" =~ ^quolt:\ cannot\ start\ the\ output\ thread:\ [A-Z][a-z] ]] &&
      [ ! -s "$tmp/out" ] || bad "$args, no thread: exit $rc, messages '$(cat "$tmp/err")'"
    screen <"$tmp/err" >>"$tmp/all.err"
  done
  [ "$(cat "$tmp/kept.yuv")" = kept ] || bad "-o kept.yuv, no thread: the file was changed"
fi

# An operating point the stream does not have: a warning, and point 0.
want=$(manifest_field intra-nofilter-8 3)
got=$("$tool" "$stream" --md5 --oppoint 5 --progress 2>"$tmp/err")
[ "$got" = "$want" ] || bad "--oppoint 5: MD5 $got, want $want"
grep -qx 'quolt: warning: --oppoint 5: the stream has 1 operating point (0 to 0); operating point 0 is decoded' \
  "$tmp/err" || bad "--oppoint 5: messages '$(cat "$tmp/err")'"
screen <"$tmp/err" >>"$tmp/all.err"

# A frame over --sizelimit: the summary, then an error that names the frame
# size and the limit, in place of the decoder's log line that says the same.
for t in 1 8; do
  "$tool" "$stream" --md5 --sizelimit 100 --threads $t >/dev/null 2>"$tmp/err"
  rc=$?
  [ $rc = 1 ] || bad "--sizelimit 100, $t threads: exit $rc, want 1"
  [ "$(wc -l <"$tmp/err")" = 2 ] && grep -q '^quolt: decoded 0 frames in ' "$tmp/err" &&
    [ "$(tail -n 1 "$tmp/err")" = "quolt: error decoding temporal unit 0 (byte 32): frame size 352x288 exceeds the limit of 100 pixels (--sizelimit)" ] ||
    bad "--sizelimit 100, $t threads: messages '$(cat "$tmp/err")'"
  screen <"$tmp/err" >>"$tmp/all.err"
done
# A limit above the largest frame area: the decoder's own log line, with the
# tool's prefix, and every picture.
got=$("$tool" "$stream" --md5 --sizelimit 100000000 --quiet 2>"$tmp/err")
[ "$got" = "$want" ] && [ "$(cat "$tmp/err")" = "quolt: Frame size limit reduced from 100000000 to 67108864." ] ||
  bad "--sizelimit 100000000: MD5 $got, messages '$(cat "$tmp/err")'"
screen <"$tmp/err" >>"$tmp/all.err"

# --progress: the line from the first picture on, then the summary in its
# place ("1 frame": still-8 has one picture).
for c in "$stream 6 frames" "$dir/still-8.ivf 1 frame"; do
  read -r input n word <<<"$c"
  "$tool" "$input" -o "$tmp/out.yuv" --progress 2>"$tmp/err" || bad "$input: exit $?"
  grep -q $'^\rquolt: 1 frame, [0-9.]* fps' "$tmp/err" || bad "$input: no progress line in '$(cat -A "$tmp/err")'"
  shown=$(screen <"$tmp/err")
  [[ "$shown" =~ ^quolt:\ decoded\ $n\ $word\ in\ [0-9.]+\ s\ \([0-9.]+\ fps\),\ peak\ memory\ [0-9.]+\ MiB$ ]] ||
    bad "$input: the screen shows '$shown', want the summary alone"
  screen <"$tmp/err" >>"$tmp/all.err"
done
# Not on a terminal, without --progress: no progress line.
"$tool" "$stream" -o "$tmp/out.yuv" 2>"$tmp/err" || bad "plain decode: exit $?"
[ "$(wc -l <"$tmp/err")" = 1 ] && ! grep -q $'\r' "$tmp/err" || bad "plain decode to a file: '$(cat -A "$tmp/err")'"

if grep -v '^quolt: ' "$tmp/all.err" | grep -q .; then
  bad "lines without the prefix: $(grep -v '^quolt: ' "$tmp/all.err")"
fi

# On a terminal (script(1) gives the tool one for both streams): the screen
# holds the results, as --quiet prints them to a pipe, and the summary, and
# no piece of the progress line.
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  full=$dir/full-p8-8.ivf
  while IFS='|' read -r args frames; do
    # shellcheck disable=SC2086
    want=$("$tool" "$full" $args --quiet)
    script -qec "'$tool' '$full' $args" /dev/null >"$tmp/tty" </dev/null || bad "$args on a terminal: exit $?"
    grep -q 'quolt: 1 frame, ' "$tmp/tty" || bad "$args on a terminal: no progress line in '$(cat -A "$tmp/tty")'"
    got=$(screen <"$tmp/tty" | sed '$d')
    summary=$(screen <"$tmp/tty" | tail -n 1)
    [ "$got" = "$want" ] || bad "$args on a terminal: the screen shows '$got', want '$want'"
    [[ "$summary" =~ ^quolt:\ decoded\ $frames\ frames\ in ]] || bad "$args on a terminal: summary '$summary'"
  done <<'CASES'
--md5 --threads 1|20
--framemd5 --limit 3|3
CASES
else
  echo "script(1) cannot open a terminal here: the terminal cases are skipped"
fi
finish "the tool names each problem"
