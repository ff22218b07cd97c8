#!/usr/bin/env bash
# The index writer's crash test with many kill points and several seeds:
# a child indexing and committing is killed at random moments, and the
# index must open at its last whole commit every time. Too long for CI.
# Usage: scripts/indexer_crash_long.sh [rounds per seed] [seeds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
seeds=${2:-5}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target sarnix_indexer_crash_test
for seed in $(seq 1 "$seeds"); do
  echo "seed $seed, $rounds kill points"
  SARNIX_CRASH_ROUNDS=$rounds SARNIX_CRASH_SEED=$seed \
    build/tests/sarnix_indexer_crash_test --gtest_filter=CrashSafetyTest.*
done
