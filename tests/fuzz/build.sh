#!/usr/bin/env bash
# Builds the fuzz harness for fuzzing proper: clang, libFuzzer coverage on the
# whole library, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz/ (the replay that CI runs is built by the ordinary CMake build).
# Usage: tests/fuzz/build.sh, then for example
#   mkdir -p build-fuzz/corpus && cp tests/fuzz/corpus/* build-fuzz/corpus/
#   build-fuzz/tests/fuzz_decode -max_len=200000 -timeout=60 -rss_limit_mb=4096 \
#     -jobs=4 build-fuzz/corpus
# A finding is a file crash-* or timeout-*: run build-fuzz/tests/fuzz_decode
# on it alone to replay it, and add it to tests/fuzz/corpus once it is fixed.
# New seeds come from tests/fuzz/make_seeds.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
CXX=${CXX:-clang++} cmake -S . -B build-fuzz -DQUOLT_FUZZ=ON -DQUOLT_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF -DQUOLT_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_decode -j"${JOBS:-8}"
echo "built build-fuzz/tests/fuzz_decode"
