#!/usr/bin/env bash
# Usage: run_build_without_gtest.sh CMAKE SOURCE_DIR GENERATOR CXX
# A machine with cmake, g++ and make but no GoogleTest: the project
# configures with one line saying the test suites are left out, and still
# builds the library and the tool. (Configuring only: the build itself is the
# one every configuration runs.)
set -u
cmake=$1 src=$2 gen=$3 cxx=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
out=$("$cmake" -S "$src" -B "$tmp/build" -G "$gen" -DCMAKE_CXX_COMPILER="$cxx" \
      -DQUOLT_GTEST_DIR="$tmp/no-googletest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DQUOLT_BUILD_BENCH=OFF 2>&1)
rc=$?
if [ $rc != 0 ]; then
  echo "configure failed (exit $rc):"; echo "$out"; exit 1
fi
n=$(grep -c 'GoogleTest not found' <<<"$out")
[ "$n" = 1 ] || { echo "want one line about GoogleTest, got $n:"; echo "$out"; fail=1; }
if grep -q 'CMake Warning\|CMake Error' <<<"$out"; then
  echo "configure warned:"; echo "$out"; fail=1
fi
targets=$("$cmake" --build "$tmp/build" --target help 2>&1)
for t in quolt quolt_static quolt_tool; do
  grep -qE "(^|[ .:])$t(:|$| )" <<<"$targets" || { echo "no target $t"; fail=1; }
done
if grep -qE 'test_[a-z_]+' <<<"$targets"; then
  echo "GoogleTest suites were added: $(grep -oE 'test_[a-z_]+' <<<"$targets" | sort -u | head -3)"; fail=1
fi
[ $fail = 0 ] && echo "configures without GoogleTest, with the library and the tool"
exit $fail
