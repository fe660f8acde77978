#!/usr/bin/env bash
# Builds the libFuzzer harness with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/fuzz_decode. Not part of the
# CMake build. Usage: tests/fuzz/build.sh, then for example
#   mkdir -p build-fuzz/corpus && cp <streams>/*.ivf build-fuzz/corpus/
#   build-fuzz/fuzz_decode -max_len=200000 -timeout=20 -rss_limit_mb=4096 build-fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-fuzz
mkdir -p "$out/obj"
flags=(-std=c++20 -O1 -g -fno-exceptions -fno-rtti -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
       -Iinclude -Isrc -DQUOLT_BUILDING_LIBRARY=1 -DQUOLT_VERSION_STRING=\"fuzz\")
objs=()
for f in src/*.cpp src/x86/*.cpp; do
  o="$out/obj/$(echo "$f" | tr / _).o"
  level=()
  case "$f" in
    *_sse2.cpp) level=(-msse2) ;;
    *_ssse3.cpp) level=(-mssse3) ;;
    *_sse4.cpp) level=(-msse4.1) ;;
  esac
  if [ ! -e "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find src -name "*.h" -newer "$o" | head -1)" ]; then
    clang++ "${flags[@]}" "${level[@]}" -c "$f" -o "$o" &
  fi
  objs+=("$o")
done
wait
clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/fuzz_decode.cpp "${objs[@]}" -lpthread \
  -o "$out/fuzz_decode"
echo "built $out/fuzz_decode"
