#!/usr/bin/env bash
# The index writer with per-worker budgets so small that every batch ends
# its segment: four workers hand in hundreds of thousands of one-document
# segments while merges run. Every document must reach the commit and the
# process must stay small (its peak resident size is printed). Too long for
# CI. Usage: scripts/indexer_tiny_segments_long.sh [documents] [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
docs=${1:-300000}
work=${2:-$(mktemp -d)}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target sarnix-bench
scripts/gen_corpus.py --docs "$docs" --seed 1 --out "$work/corpus.jsonl"
rm -rf "$work/index"
/usr/bin/time -f "peak resident size: %M KB" \
  build/bin/sarnix-bench index "$work/corpus.jsonl" "$work/index" --threads 4 --budget 100000 | tee "$work/result.json"
grep -q "\"docs\": $docs," "$work/result.json"
echo "all $docs documents indexed"
