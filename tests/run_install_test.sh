#!/usr/bin/env bash
# Usage: run_install_test.sh BUILD_DIR CXX README CONFORMANCE_DIR
# Installs into a scratch prefix, then builds the README's example player
# from the README's own text against the installed library, once through
# pkg-config and once through find_package(quolt) and its quolt::quolt
# target, and decodes conformance streams with it: every picture comes out,
# on one thread and with frames in flight. A host with a DecoderContext of
# its own compiles against the installed header.
set -eu
build=$1 cxx=$2 readme=$3 corpus=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in include/quolt/quolt.h bin/quolt lib/pkgconfig/quolt.pc lib/cmake/quolt/quoltConfig.cmake; do
  [ -e "$tmp/prefix/$f" ] || { echo "missing $f"; exit 1; }
done
# The text between "<!-- example: NAME -->" and the end of the code block after it.
example() {
  awk -v m="<!-- example: $1 -->" '$0 == m { f = 1; next } f && /^```/ { if (g) exit; g = 1; next } g { print }' "$readme"
}
mkdir "$tmp/player"
example player.cpp >"$tmp/player/player.cpp"
example CMakeLists.txt >"$tmp/player/CMakeLists.txt"
[ -s "$tmp/player/player.cpp" ] && [ -s "$tmp/player/CMakeLists.txt" ] || { echo "no example in $readme"; exit 1; }
libdir=$(dirname "$(find "$tmp/prefix" -name 'libquolt.so' | head -1)")

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quolt)
else
  echo "pkg-config not installed: the flags it would give are used"
  flags="-I$tmp/prefix/include -L$libdir -lquolt"
fi
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror "$tmp/player/player.cpp" $flags -Wl,-rpath,"$libdir" \
  -o "$tmp/player-pkgconfig"
# The header claims no global names: a host whose own DecoderContext is an
# alias of one of its records still includes it.
cat >"$tmp/host.cpp" <<'EOF'
struct HostDecoder { int host; };
using DecoderContext = HostDecoder;
#include <quolt/quolt.h>
int main() {
    DecoderContext own = {0};
    quolt::DecoderContext *c = nullptr;
    return own.host + (quolt_open(&c, nullptr) == 0);
}
EOF
"$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$tmp/prefix/include" "$tmp/host.cpp"
cmake -S "$tmp/player" -B "$tmp/player/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$tmp/player/build" >/dev/null

if [ ! -f "$corpus/manifest.tsv" ]; then
  "$tmp/player-pkgconfig" 2>/dev/null && exit 1 # usage: status 2
  echo "conformance streams not found at $corpus: players built, not run"
  exit 0
fi
fail=0
for name in still-8 full-p8-8 bench-1080p-8; do
  frames=$(awk -F'\t' -v n="$name" '$1 == n { print $4 }' "$corpus/manifest.tsv")
  for player in "$tmp/player-pkgconfig" "$tmp/player/build/player"; do
    for threads in 1 0; do
      got=$("$player" "$corpus/$name.ivf" "$threads") || true
      [ "$got" = "$frames pictures, 0 errors" ] ||
        { echo "$(basename "$player") $name, threads $threads: '$got', want $frames pictures"; fail=1; }
    done
  done
done
[ $fail = 0 ] && echo "the installed library serves the README's player, through pkg-config and find_package"
exit $fail
