#!/usr/bin/env bash
# The phrase tests against their brute-force rule at a size too long for CI:
# the phrase scorer over many random corpora (words from five, two to four
# places with repeats, slops 0 to 6; five or six places naming two or three
# words again, slops up to 12; now and then a place at the offset of
# another, one word twice at one offset among them), over long documents
# that the automatic walk reads in stretches, and phrases of one word over
# documents dense in it, each under every way of walking a document (every
# position read, each word read once and folded a piece at a time, read
# only around the rarest place, or the choice a long document gets), and
# those walks against reading every position, where its check of distinct
# occurrences decides (under a tight budget too); documents that repeat a
# word at one position, every walk against the same documents without the
# repeats; then phrase queries (typed, or with two places at one offset)
# over many corpora, each indexed a document per segment, with one worker,
# with four, and beside documents that change which words are rare: every
# document must answer as the rule does for it alone. Too long for CI.
# Usage: scripts/phrase_oracle_long.sh [rounds, default 200] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-200}
seed=${2:-1}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target sarnix_query_phrase_scorer_test sarnix_query_phrase_oracle_test \
  sarnix_query_phrase_repeats_test
SARNIX_PHRASE_SCORER_ROUNDS=$((rounds * 50)) SARNIX_PHRASE_ONE_WORD_ROUNDS=$((rounds * 20)) \
  SARNIX_PHRASE_WALK_ROUNDS=$((rounds * 5)) SARNIX_PHRASE_LONG_ROUNDS=$rounds \
  SARNIX_PHRASE_CHECK_ROUNDS=$((rounds * 20)) SARNIX_PHRASE_SEED=$seed \
  build/tests/sarnix_query_phrase_scorer_test \
  --gtest_filter='PhraseScorer.MatchesTheOracle*:PhraseScorer.LongerPhrasesRepeatingWordsMatchTheOracle:PhraseScorer.OneWordPhrasesMatchTheOracle:PhraseScorer.EveryWalkOfADocumentFindsTheSameMatchesAndCounts:PhraseScorer.LongDocumentsMatchTheOracle:PhraseScorer.TheCheckOverFewerPositionsDecidesWhereverTheCheckOverEveryPositionDoes'
SARNIX_PHRASE_REPEATS_ROUNDS=$((rounds * 4)) SARNIX_PHRASE_REPEATS_SEED=$seed \
  build/tests/sarnix_query_phrase_repeats_test --gtest_filter=PhraseRepeats.EveryWalkAnswersAsOverTheListsWithoutRepeats
SARNIX_PHRASE_ROUNDS=$rounds SARNIX_PHRASE_DOCS=40 SARNIX_PHRASE_QUERIES=300 SARNIX_PHRASE_SEED=$seed \
  build/tests/sarnix_query_phrase_oracle_test --gtest_filter=PhraseOracle.MatchesAndCountsDependOnTheDocumentAlone
echo "phrases over $rounds rounds of corpora from seed $seed answered as the rule does"
