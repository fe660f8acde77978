#!/usr/bin/env bash
# Builds the library and runs every test suite in the configurations CI runs:
# x86-64, 32-bit x86 (i686), x86-64 under AddressSanitizer with
# UndefinedBehaviorSanitizer, x86-64 under UndefinedBehaviorSanitizer's
# alignment check alone (AddressSanitizer's allocator happens to hand out
# blocks aligned enough to hide a record allocated below its alignment;
# glibc's does not), x86-64 under ThreadSanitizer (the worker threads), a
# pipeline-trace build (-DQUOLT_TRACE=ON) under ThreadSanitizer that builds and
# runs only the trace's own tests (decoders opened and closed at once on
# several threads, the tool's trace messages), all with g++, and x86-64 with
# clang (where the fuzz harness is a libFuzzer target, -fsanitize=fuzzer,
# that replays its seed corpus).
# Usage: scripts/check.sh [config ...] where config is one of x86_64, i686,
# asan, align, tsan, trace, clang (default: all seven). JOBS sets the number of
# parallel build and test jobs (default: the number of processors).
#
# The prerequisites of the chosen configurations are checked first; a missing
# one stops the script before anything is built, naming the packages to
# install.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(x86_64 i686 asan align tsan trace clang)
for cfg in "${configs[@]}"; do
  case "$cfg" in
    x86_64|i686|asan|align|tsan|trace|clang) ;;
    *) echo "check.sh: unknown configuration '$cfg' (x86_64, i686, asan, align, tsan, trace or clang)" >&2; exit 2 ;;
  esac
done

# ---- prerequisites ----------------------------------------------------------
missing=() packages=()
lack() { # what is missing, then the Debian packages that bring it
  missing+=("$1")
  shift
  packages+=("$@")
}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <vector>\nint main() { std::vector<int> v(3); return (int)v.size() - 3; }\n' >"$probe/t.cpp"
# A libFuzzer target, run on one input.
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n' >"$probe/f.cpp"
: >"$probe/input"
compiles() { g++ "$@" "$probe/t.cpp" -o "$probe/t" >/dev/null 2>&1 && "$probe/t"; }
command -v cmake >/dev/null || lack "cmake" cmake
command -v make >/dev/null || lack "make" make
if ! command -v g++ >/dev/null; then
  lack "the C++ compiler g++" g++
else
  compiles || lack "a working g++ (it cannot build a C++ program)" g++
fi
gtest_src=/usr/src/googletest/CMakeLists.txt
for cfg in "${configs[@]}"; do
  command -v g++ >/dev/null || break
  case "$cfg" in
    x86_64)
      [ -f /usr/include/gtest/gtest.h ] || [ -f "$gtest_src" ] ||
        lack "GoogleTest for the x86_64 test suites" libgtest-dev googletest ;;
    i686)
      compiles -m32 || lack "the 32-bit C++ toolchain for the i686 build" g++-multilib
      [ -f "$gtest_src" ] || lack "the GoogleTest sources for the i686 test suites" googletest ;;
    asan|align|tsan|trace)
      san=address,undefined
      [ "$cfg" = align ] && san=alignment
      [ "$cfg" = tsan ] || [ "$cfg" = trace ] && san=thread
      compiles -fsanitize=$san || lack "the $cfg runtime of g++" g++
      [ -f "$gtest_src" ] || lack "the GoogleTest sources for the $cfg test suites" googletest ;;
    clang)
      if ! command -v clang++ >/dev/null; then
        lack "the C++ compiler clang++ for the clang build" clang libclang-rt-dev
      else
        { clang++ "$probe/t.cpp" -o "$probe/tc" >/dev/null 2>&1 && "$probe/tc"; } ||
          lack "a working clang++ (it cannot build a C++ program)" clang
        { clang++ -fsanitize=fuzzer "$probe/f.cpp" -o "$probe/fc" >/dev/null 2>&1 &&
          "$probe/fc" "$probe/input" >/dev/null 2>&1; } ||
          lack "libFuzzer of clang (-fsanitize=fuzzer) for the fuzz harness" libclang-rt-dev
      fi
      [ -f /usr/include/gtest/gtest.h ] || [ -f "$gtest_src" ] ||
        lack "GoogleTest for the clang test suites" libgtest-dev googletest ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  {
    echo "check.sh: missing prerequisites:"
    printf '  - %s\n' "${missing[@]}"
    echo "install them with: apt-get install $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++' | tr '\n' ' ')"
  } >&2
  exit 2
fi

# ---- build and test ---------------------------------------------------------
status=0
for cfg in "${configs[@]}"; do
  case "$cfg" in
    x86_64) flags=() ;;
    i686)   flags=(-DQUOLT_BUILD_32=ON) ;;
    asan)   flags=(-DQUOLT_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF) ;;
    align)  flags=(-DQUOLT_SANITIZE=alignment -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF) ;;
    tsan)   flags=(-DQUOLT_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOLT_BUILD_BENCH=OFF) ;;
    trace)  flags=(-DQUOLT_TRACE=ON -DQUOLT_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    clang)  flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release) ;;
  esac
  # The trace build runs the trace's tests alone: every other suite runs
  # under ThreadSanitizer in the tsan configuration already.
  targets=() only=()
  if [ "$cfg" = trace ]; then
    targets=(--target test_trace quolt_tool trace_report)
    only=(-R '^(trace|tool_trace)$')
  fi
  dir="build-check-$cfg"
  echo "=== $cfg: configure and build in $dir"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" "${targets[@]}"
  echo "=== $cfg: test"
  if ! (cd "$dir" && ctest -j"$jobs" --output-on-failure "${only[@]}"); then
    echo "=== $cfg: FAILED"
    status=1
  fi
done
exit $status
