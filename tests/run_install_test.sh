#!/usr/bin/env bash
# Usage: run_install_test.sh BUILD_DIR CXX README CONFORMANCE_DIR
# Installs into a scratch prefix, then builds the README's example player
# from the README's own text against the installed library, once through
# pkg-config and once through find_package(quolt) and its quolt::quolt
# target, and decodes conformance streams with it: every picture comes out,
# on one thread and with frames in flight. The player of a prefix the
# dynamic linker does not search runs the ways the README gives: with the
# rpath from `pkg-config --variable=libdir`, with LD_LIBRARY_PATH, and from
# CMake's build tree; without them it does not start. A host with a
# DecoderContext of its own compiles against the installed header, as C++11
# too, and a C compiler refuses the header.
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

# The README's commands: PKG_CONFIG_PATH names the prefix's pkgconfig
# folder, and the library folder pkg-config gives becomes the rpath.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  flags=$(pkg-config --cflags --libs quolt)
  rpath=$(pkg-config --variable=libdir quolt)
else
  echo "pkg-config not installed: the flags it would give are used"
  flags="-I$tmp/prefix/include -L$libdir -lquolt"
  rpath=$libdir
fi
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror "$tmp/player/player.cpp" $flags -Wl,-rpath,"$rpath" \
  -o "$tmp/player-rpath"
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror "$tmp/player/player.cpp" $flags -o "$tmp/player-plain"
# Without the rpath it does not start (unless a libquolt.so.0 is installed
# where the dynamic linker looks).
if ! { ldconfig -p 2>/dev/null || /sbin/ldconfig -p 2>/dev/null; } | grep -q 'libquolt\.so\.0 '; then
  status=0
  "$tmp/player-plain" 2>"$tmp/plain.err" || status=$?
  if [ $status = 2 ] || ! grep -q 'libquolt\.so\.0' "$tmp/plain.err"; then
    echo "the player without rpath started: status $status, '$(cat "$tmp/plain.err")'"; exit 1
  fi
fi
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
for std in c++20 c++11; do
  "$cxx" -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$tmp/prefix/include" "$tmp/host.cpp"
done
# The functions have C linkage, but the header is C++.
if printf '#include <quolt/quolt.h>\n' | "$cxx" -x c -fsyntax-only -I"$tmp/prefix/include" - 2>/dev/null; then
  echo "a C compiler took the header"; exit 1
fi
# CMake records the library folder in the program it builds (build tree).
cmake -S "$tmp/player" -B "$tmp/player/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$tmp/player/build" >/dev/null

if [ ! -f "$corpus/manifest.tsv" ]; then
  "$tmp/player-rpath" 2>/dev/null && exit 1 # usage: status 2
  echo "conformance streams not found at $corpus: players built, not run"
  exit 0
fi
# How each player runs: PLAYER FILE THREADS.
run() {
  case $1 in
    rpath) "$tmp/player-rpath" "$2" "$3" ;;
    ld-library-path) LD_LIBRARY_PATH=$rpath "$tmp/player-plain" "$2" "$3" ;;
    cmake) "$tmp/player/build/player" "$2" "$3" ;;
  esac
}
fail=0
for name in still-8 full-p8-8 bench-1080p-8; do
  frames=$(awk -F'\t' -v n="$name" '$1 == n { print $4 }' "$corpus/manifest.tsv")
  for player in rpath ld-library-path cmake; do
    for threads in 1 0; do
      got=$(run "$player" "$corpus/$name.ivf" "$threads") || true
      [ "$got" = "$frames pictures, 0 errors" ] ||
        { echo "$player player, $name, threads $threads: '$got', want $frames pictures"; fail=1; }
    done
  done
done
[ $fail = 0 ] && echo "the installed library serves the README's player, through pkg-config and find_package"
exit $fail
