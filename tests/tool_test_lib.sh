# Sourced by the tool tests (run_tool_*.sh TOOL CONFORMANCE_DIR): the two
# arguments, a skip (status 77) when the conformance streams are absent, a
# scratch folder removed at exit, bad() to note a failure and finish() to end
# with the verdict, screen() to see text as a terminal shows it.
tool=$1 dir=$2
if [ ! -f "$dir/manifest.tsv" ]; then
  echo "conformance streams not found at $dir: skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "$*"; fail=1; }
# Column N of stream NAME in the manifest: manifest_field NAME N.
manifest_field() { awk -F'\t' -v n="$1" -v f="$2" '$1 == n { print $f }' "$dir/manifest.tsv"; }
finish() {
  [ $fail = 0 ] && echo "$1"
  exit $fail
}
# Standard input as a terminal shows it: in each line every piece after a
# carriage return overwrites the line from its start; trailing blanks go.
screen() {
  awk '{ n = split($0, piece, "\r"); line = ""
         for (i = 1; i <= n; i++) line = piece[i] substr(line, length(piece[i]) + 1)
         sub(/ +$/, "", line); print line }'
}
