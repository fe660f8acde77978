#!/usr/bin/env bash
# Usage: run_build_without_gtest.sh CMAKE SOURCE_DIR GENERATOR CXX
# The project configures the library and the tool in three ways without the
# GoogleTest suites: on a machine without GoogleTest (a FindGTest that finds
# nothing, no source tree) and with -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
# (even with the source tree at hand), each with one line that says so and
# the tests that need only bash still there; and with -DQUOLT_BUILD_TESTS=OFF,
# with no test at all and nothing looked up for GoogleTest. (Configuring
# only: the build itself is the one every configuration runs.)
set -u
cmake=$1 src=$2 gen=$3 cxx=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
mkdir "$tmp/modules"
echo 'set(GTest_FOUND FALSE)' >"$tmp/modules/FindGTest.cmake"
# name, the options, the line about GoogleTest ('-': none), whether the bash tests stay
while IFS='|' read -r name options line bash_tests; do
  build=$tmp/build-$name
  # shellcheck disable=SC2086
  out=$("$cmake" -S "$src" -B "$build" -G "$gen" -DCMAKE_CXX_COMPILER="$cxx" -DQUOLT_BUILD_BENCH=OFF \
        $options 2>&1)
  rc=$?
  if [ $rc != 0 ]; then
    echo "$name: configure failed (exit $rc):"; echo "$out"; fail=1; continue
  fi
  n=$(grep -c 'GoogleTest' <<<"$out")
  if [ "$line" = - ]; then
    [ "$n" = 0 ] || { echo "$name: want no line about GoogleTest, got:"; grep GoogleTest <<<"$out"; fail=1; }
    if grep -qiE '^(GTest|GTEST)_' "$build/CMakeCache.txt" || [ -e "$build/googletest" ]; then
      echo "$name: GoogleTest was looked for: $(grep -iE '^(GTest|GTEST)_' "$build/CMakeCache.txt" | head -3)"; fail=1
    fi
  else
    [ "$n" = 1 ] && grep -qF -- "$line" <<<"$out" || { echo "$name: want the one line '$line', got:"; echo "$out"; fail=1; }
  fi
  if grep -q 'CMake Warning\|CMake Error' <<<"$out"; then
    echo "$name: configure warned:"; echo "$out"; fail=1
  fi
  targets=$("$cmake" --build "$build" --target help 2>&1)
  for t in quolt quolt_static quolt_tool; do
    grep -qE "(^|[ .:])$t(:|$| )" <<<"$targets" || { echo "$name: no target $t"; fail=1; }
  done
  if grep -qE 'test_[a-z_]+|gtest' <<<"$targets"; then
    echo "$name: GoogleTest suites were added: $(grep -oE 'test_[a-z_]+|gtest' <<<"$targets" | sort -u | head -3)"; fail=1
  fi
  tests=$(cd "$build" && ctest -N 2>&1)
  if [ "$bash_tests" = yes ]; then
    grep -q ' tool_options$' <<<"$tests" || { echo "$name: the tool tests are gone: $tests"; fail=1; }
  else
    grep -q 'Total Tests: 0' <<<"$tests" || { echo "$name: tests were added: $tests"; fail=1; }
  fi
done <<CASES
no-gtest|-DCMAKE_MODULE_PATH=$tmp/modules -DQUOLT_GTEST_DIR=$tmp/no-googletest|GoogleTest not found (packages googletest, libgtest-dev)|yes
disabled|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|GoogleTest disabled (CMAKE_DISABLE_FIND_PACKAGE_GTest)|yes
tests-off|-DQUOLT_BUILD_TESTS=OFF|-|no
CASES
[ $fail = 0 ] && echo "configures without the GoogleTest suites, with the library and the tool, in each way"
exit $fail
