#!/usr/bin/env bash
# The phrase walks over damaged positions at a size too long for CI: over
# many small random corpora, one word's positions in one document replaced
# (no positions, deltas dropped, a delta that wraps past 2^32 - 1, random
# values, a packed block of random width or bytes, a cut block, a cut tail),
# every walk of every phrase must stay within its memory, report damage as
# DataCorruption, and agree with the other walks that report none. Built
# with the sanitizers, as the point is what they would report.
# Usage: scripts/phrase_damage_long.sh [rounds, default 20000] [seed, default 1]
# (TRACE=1 names each round on standard error before walking it, for a
# sanitizer's report that ends the process before the test's own.)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20000}
seed=${2:-1}
cmake -S . -B build-asan -G Ninja -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-asan --target sarnix_query_phrase_damage_test
SARNIX_PHRASE_DAMAGE_ROUNDS=$rounds SARNIX_PHRASE_DAMAGE_SEED=$seed SARNIX_PHRASE_DAMAGE_TRACE=${TRACE:-0} \
  build-asan/tests/sarnix_query_phrase_damage_test --gtest_filter='PhraseDamage.*'
echo "phrase walks over $rounds rounds of damaged positions from seed $seed agreed and stayed in bounds"
