#!/usr/bin/env bash
# Line coverage of the portable library sources by every test suite and
# conformance stream: builds x86-64 with --coverage at -O1 in build-coverage
# (or the folder given), runs the whole of ctest there, then prints what
# scripts/coverage.py counts (add --files for each file's figures).
# Usage: scripts/coverage.sh [build folder] [coverage.py options]
# JOBS sets the number of parallel build and test jobs (default: the number of
# processors). tool_cpumask is left out: valgrind's runs add nothing to the
# library's coverage beyond the streams' own.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-coverage}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="--coverage -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
  -DQUOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs"
# Counts from an earlier run would add to this one's.
find "$dir" -name '*.gcda' -delete
(cd "$dir" && ctest -j"$jobs" -E '^tool_cpumask$' --output-on-failure) || echo "coverage.sh: some tests failed; the figures below still count every run"
exec python3 scripts/coverage.py "$dir" "$@"
