#!/usr/bin/env bash
# Usage: run_install_test.sh BUILD_DIR CXX
set -eu
build=$1 cxx=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in include/quolt/quolt.h bin/quolt lib/pkgconfig/quolt.pc lib/cmake/quolt/quoltConfig.cmake; do
  [ -e "$tmp/prefix/$f" ] || { echo "missing $f"; exit 1; }
done
cat >"$tmp/use.cpp" <<'SRC'
#include <quolt/quolt.h>
#include <cstdio>
int main() {
    quolt::DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    DecoderContext *c = nullptr;
    if (quolt_open(&c, &s)) return 1;
    quolt_close(&c);
    std::printf("%s\n", quolt_version());
    return c != nullptr;
}
SRC
if ! command -v pkg-config >/dev/null; then
  flags="-I$tmp/prefix/include -L$(dirname "$(find "$tmp/prefix" -name 'libquolt.so' | head -1)") -lquolt"
else
  flags=$(PKG_CONFIG_PATH=$(dirname "$(find "$tmp/prefix" -name quolt.pc)") pkg-config --cflags --libs quolt)
fi
libdir=$(dirname "$(find "$tmp/prefix" -name 'libquolt.so' | head -1)")
# shellcheck disable=SC2086
"$cxx" -std=c++20 "$tmp/use.cpp" $flags -Wl,-rpath,"$libdir" -o "$tmp/use"
"$tmp/use"
