#!/usr/bin/env bash
# Usage: run_tool_options.sh TOOL CONFORMANCE_DIR
# Numeric options take their whole range (the unsigned 32-bit ones too) in
# plain decimal digits ("010" is ten); a value out of range, in another form
# (a sign, a blank, a base prefix) or empty is refused with the option's name
# and its valid range;
# unknown options, missing values, a second input and options that cannot go
# together are refused with a message, and status 2.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
stream=$dir/intra-nofilter-8.ivf
want=$(manifest_field intra-nofilter-8 3)
got=$("$tool" -i "$stream" --md5 --quiet --cpumask 7 --sizelimit 4294967295 2>/dev/null)
[ "$got" = "$want" ] || { echo "full-range options: got '$got', want $want"; fail=1; }
if "$tool" -i "$stream" --md5 --quiet --sizelimit 100 >/dev/null 2>&1; then
  echo "--sizelimit 100 decoded a larger frame"; fail=1
fi
# A leading zero does not make a number octal: --limit 010 keeps ten pictures.
n=$("$tool" "$dir/full-p8-8.ivf" --framemd5 --quiet --limit 010 | wc -l)
[ "$n" = 10 ] || bad "--limit 010: $n pictures, want 10"
# option, value, the range the message gives
while IFS='|' read -r opt value range; do
  msg=$("$tool" -i "$stream" --md5 --quiet "$opt" "$value" 2>&1); rc=$?
  if [ $rc -ne 2 ] || [ "$msg" != "quolt: invalid value '$value' for option $opt: expected $range" ]; then
    echo "$opt $value: exit $rc, message '$msg'"; fail=1
  fi
done <<'CASES'
--threads|257|0 to 256
--threads|0x10|0 to 256
--threads| 4|0 to 256
--threads|4 |0 to 256
--threads|+4|0 to 256
--threads||0 to 256
--threads|18446744073709551626|0 to 256
--framedelay|x|0 to 256
--cpumask|8|0 to 7
--sizelimit|4294967296|0 to 4294967295
--sizelimit|-1|0 to 4294967295
--oppoint|32|0 to 31
--filmgrain|2|0 or 1
--alllayers|-1|0 or 1
--filter|8|0 to 7
--frametype|inter|all, refresh, intra or key
--format|avi|y4m or yuv
--limit|-1|0 (no limit) or a number of pictures
--limit|9223372036854775808|0 (no limit) or a number of pictures
CASES
# arguments, the message
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  msg=$(eval "\"\$tool\" $args" 2>&1 >/dev/null); rc=$?
  if [ $rc -ne 2 ] || [ "$msg" != "$message" ]; then
    echo "$args: exit $rc, message '$msg'"; fail=1
  fi
done <<CASES
"\$stream" --bogus|quolt: unknown option '--bogus' (quolt --help lists the options)
"\$stream" -qz|quolt: unknown option '-q' (quolt --help lists the options)
"\$stream" --threads|quolt: option '--threads' needs a value (quolt --help lists the options)
--md5|quolt: no input given (quolt --help lists the options)
"\$stream" other.ivf|quolt: one input only: 'other.ivf' is a second one
-i "\$stream" other.ivf|quolt: one input only: 'other.ivf' is a second one
"\$stream" --md5 -o out.yuv|quolt: --md5 prints the MD5 of the output instead of writing it: give it without -o
"\$stream" --md5 --framemd5|quolt: --md5 and --framemd5 both print to standard output: give one of them
"\$stream" --framemd5 -o -|quolt: --framemd5 and the output both go to standard output: write the output to a file
CASES
[ -e out.yuv ] && { rm -f out.yuv; bad "a refused command line wrote out.yuv"; }
"$tool" --version | grep -qE '^quolt [0-9]+\.[0-9]+\.[0-9]+$' || { echo "--version: '$("$tool" --version)'"; fail=1; }
finish "tool options parse their ranges"
