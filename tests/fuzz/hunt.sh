#!/usr/bin/env bash
# Runs the corpus mutation test over and over with fresh seeds, for longer
# searches than CI affords. Usage: tests/fuzz/hunt.sh BINARY [FIRST_SEED [SCALE]]
# with BINARY a test_mutation built with sanitizers, e.g.
#   build-check-asan/tests/test_mutation  or  build-check-tsan/tests/test_mutation
# (scripts/check.sh asan / tsan build them). Each failing seed leaves its log in
# hunt-<seed>.log; QUOLT_MUTATION_VERBOSE names every run in it, and
# QUOLT_MUTATION_ONLY=<stream> with the same seed repeats one stream's runs.
set -uo pipefail
bin=$1
seed=${2:-1}
scale=${3:-3}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
while true; do
  log=hunt-$seed.log
  if QUOLT_MUTATION_VERBOSE=1 QUOLT_MUTATION_SEED=$seed QUOLT_MUTATION_SCALE=$scale "$bin" >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "seed $seed failed: $log"
  fi
  seed=$((seed + 1))
done
