#!/usr/bin/env bash
# Usage: run_conformance.sh TOOL CONFORMANCE_DIR NAME [extra tool options...]
# Decodes stream NAME of the manifest with its options and compares the MD5.
set -u
tool=$1 dir=$2 name=$3
shift 3
manifest=$dir/manifest.tsv
if [ ! -f "$manifest" ]; then
  echo "conformance streams not found at $dir: skipped"
  exit 77
fi
line=$(awk -F'\t' -v n="$name" 'NR > 1 && $1 == n' "$manifest")
if [ -z "$line" ]; then
  echo "stream $name is not in the manifest"
  exit 1
fi
IFS=$'\t' read -r _ file md5 frames _ <<<"$line"
opts=$(printf '%s\n' "$line" | cut -f9)
[ "$opts" = "-" ] && opts=""
# shellcheck disable=SC2086
got=$("$tool" -i "$dir/$file" --md5 --quiet $opts "$@")
status=$?
if [ $status -ne 0 ]; then
  echo "$name: decoder exited with status $status"
  exit 1
fi
if [ "$got" != "$md5" ]; then
  echo "$name: MD5 $got, expected $md5 ($frames frames)"
  exit 1
fi
echo "$name: $md5 OK"
