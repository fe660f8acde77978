#!/usr/bin/env bash
# Usage: run_tool_options.sh TOOL CONFORMANCE_DIR
# Numeric options take their whole range (the unsigned 32-bit ones too) and
# a value out of range is refused with the option's name.
set -u
tool=$1 dir=$2
stream=$dir/intra-nofilter-8.ivf
if [ ! -f "$stream" ]; then
  echo "conformance streams not found at $dir: skipped"
  exit 77
fi
want=$(awk -F'\t' '$1 == "intra-nofilter-8" { print $3 }' "$dir/manifest.tsv")
fail=0
got=$("$tool" -i "$stream" --md5 --quiet --cpumask 4294967295 --sizelimit 4294967295 2>/dev/null)
[ "$got" = "$want" ] || { echo "full-range options: got '$got', want $want"; fail=1; }
if "$tool" -i "$stream" --md5 --quiet --sizelimit 100 >/dev/null 2>&1; then
  echo "--sizelimit 100 decoded a larger frame"; fail=1
fi
for opt in "--threads 257" "--cpumask 4294967296" "--sizelimit -1" "--framedelay x"; do
  set -- $opt
  msg=$("$tool" -i "$stream" --md5 --quiet "$1" "$2" 2>&1); rc=$?
  if [ $rc -ne 2 ] || [[ "$msg" != *"invalid value '$2' for option $1"* ]]; then
    echo "$opt: exit $rc, message '$msg'"; fail=1
  fi
done
[ $fail = 0 ] && echo "tool options parse their ranges"
exit $fail
