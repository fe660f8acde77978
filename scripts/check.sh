#!/usr/bin/env bash
# Builds the library and runs every test suite in the configurations CI runs:
# x86-64, 32-bit x86 (i686), x86-64 under AddressSanitizer with
# UndefinedBehaviorSanitizer, and x86-64 under ThreadSanitizer (the worker
# threads). Usage: scripts/check.sh [config ...] where config is one of
# x86_64, i686, asan, tsan (default: all four).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(x86_64 i686 asan tsan)
status=0
for cfg in "${configs[@]}"; do
  case "$cfg" in
    x86_64) flags=() ;;
    i686)   flags=(-DQUOLT_BUILD_32=ON) ;;
    asan)   flags=(-DQUOLT_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF) ;;
    tsan)   flags=(-DQUOLT_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF) ;;
    *) echo "unknown configuration $cfg" >&2; exit 2 ;;
  esac
  dir="build-check-$cfg"
  echo "=== $cfg: configure and build in $dir"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== $cfg: test"
  if ! (cd "$dir" && ctest -j"$jobs" --output-on-failure); then
    echo "=== $cfg: FAILED"
    status=1
  fi
done
exit $status
