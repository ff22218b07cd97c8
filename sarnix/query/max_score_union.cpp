#include "sarnix/query/max_score_union.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "sarnix/query/doc_set.h"
#include "sarnix/query/marked_entries.h"
#include "sarnix/query/pruning_bounds.h"
#include "sarnix/query/term_scorer.h"

namespace sarnix {

namespace {

// How many times the documents of the densest enumerated scorer a probed
// scorer may hold and still be enumerated in a window of several
// enumerated scorers. On English-like text, 2 to 8 did the same work on
// three-term queries; enumerating a stop word too did five times as much.
constexpr uint64_t kEnumeratedDensity = 4;

// After a window of a lone lead at least three quarters of whose entries
// could win, so many windows more of the same kind (its winners needing a
// second scorer or not) take all their lead entries without listing first
// which may win. On English-like text that saved up to a quarter of a
// two-word query's work where a dense lead is walked with a second scorer,
// and some 4% where each entry is offered; on words spread evenly, where
// few entries can win, nothing was lost.
constexpr uint32_t kUncountedWalks = 31;

// The most documents a window spans (bits, slots and marks per document).
// Four times the buffered union's horizon: once probed terms no longer cut
// windows, a rare lead's block spans more than that, and each window costs
// its bounds and its lists again.
constexpr uint32_t kWindowSpan = 16384;
constexpr size_t kWindowWords = kWindowSpan / 64;

// The window loop of max_score_union over scorers of type S (TermScorer, so
// that its calls inline, or TermScorerBase).
template <class S>
class MaxScoreUnion {
 public:
  explicit MaxScoreUnion(std::vector<S*> scorers)
      : scorers_(std::move(scorers)), n_(scorers_.size()),
        scores_(std::make_unique_for_overwrite<float[]>(n_ * kWindowSpan)), bits_(n_ * kWindowWords, 0),
        alone_(n_ * kWindowWords, 0),
        bounds_(n_), order_(n_), prefix_(n_ + 1), lead_docs_(std::make_unique_for_overwrite<DocId[]>(kWindowSpan)),
        lead_entries_(std::make_unique<uint8_t[]>(kWindowSpan)),
        hopeful_(std::make_unique_for_overwrite<uint32_t[]>(kWindowSpan)), probe_(n_),
        probe_prefix_(n_ + 1) {}

  void run(float threshold, const PruningCallback& callback) {
    uint64_t active = 0;
    DocId start = TERMINATED_DOC;
    for (size_t t = 0; t < n_; ++t) {
      const DocId doc = scorers_[t]->doc();
      if (doc == TERMINATED_DOC) continue;
      active |= uint64_t{1} << t;
      start = std::min(start, doc);
    }
    while (active != 0 && start < TERMINATED_DOC) {
      DocId last = span_last(start, kWindowSpan);
      size_t m = 0;
      for (uint64_t rest = active; rest != 0; rest &= rest - 1) {
        const size_t t = static_cast<size_t>(std::countr_zero(rest));
        S& scorer = *scorers_[t];
        scorer.shallow_seek(start);
        if (scorer.last_doc_in_block() == TERMINATED_DOC && scorer.seek(start) == TERMINATED_DOC) {
          // Past its last block: decoding the tail once gives its real
          // bound, or shows that nothing is left.
          active &= ~(uint64_t{1} << t);
          continue;
        }
        last = std::min(last, scorer.last_doc_in_block());
        bounds_[t] = scorer.block_max_score();
        // Insertion by bound, smallest first.
        size_t k = m++;
        for (; k > 0 && bounds_[order_[k - 1]] > bounds_[t]; --k) order_[k] = order_[k - 1];
        order_[k] = t;
      }
      // The scorers of smallest bounds whose bounds together cannot beat
      // the threshold are probed only.
      size_t probed = 0;
      prefix_[0] = 0.0f;
      while (probed < m && padded_bound(prefix_[probed] + bounds_[order_[probed]]) <= threshold) {
        prefix_[probed + 1] = prefix_[probed] + bounds_[order_[probed]];
        ++probed;
      }
      if constexpr (std::is_same_v<S, TermScorer>) {
        if (probed > 0 && probed < m) last = widen(start, last, probed, m, threshold);
      }
      if (probed < m) threshold = window(start, last, probed, m, threshold, callback, active);
      if (last == TERMINATED_DOC - 1) break;
      start = last + 1;
    }
  }

 private:
  // A window that ends at a block end of a probed scorer is widened to the
  // first block end of the enumerated ones (postings scorers): the probed
  // scorers' bounds are then their largest block bounds over it, read from
  // the skip data, and the split holds as long as they still cannot beat
  // the threshold together. A dense probed term would otherwise cut the
  // window at each of its blocks, and every window costs its bounds, its
  // lists and the lead's set-up again. Returns the window's last document;
  // when widened, bounds_, order_[0..probed) and prefix_ are those of the
  // wider window.
  DocId widen(DocId start, DocId last, size_t probed, size_t m, float threshold) {
    DocId wide = span_last(start, kWindowSpan);
    for (size_t k = probed; k < m; ++k) wide = std::min(wide, scorers_[order_[k]]->last_doc_in_block());
    if (wide <= last) return last;
    for (size_t k = 0; k < probed; ++k) {
      const size_t t = order_[k];
      DocId covered = TERMINATED_DOC;
      wide_bounds_[t] = scorers_[t]->block_max_score_through(wide, covered);
      // Not past a probed scorer's tail, whose bound is not stored.
      wide = std::min(wide, covered);
      // Insertion by the wider bound, smallest first.
      size_t j = k;
      for (; j > 0 && wide_bounds_[wide_order_[j - 1]] > wide_bounds_[t]; --j) wide_order_[j] = wide_order_[j - 1];
      wide_order_[j] = t;
    }
    float sum = 0.0f;
    for (size_t k = 0; k < probed; ++k) sum += wide_bounds_[wide_order_[k]];
    if (wide <= last || padded_bound(sum) > threshold) return last;
    for (size_t k = 0; k < probed; ++k) {
      const size_t t = wide_order_[k];
      order_[k] = t;
      bounds_[t] = wide_bounds_[t];
      prefix_[k + 1] = prefix_[k] + bounds_[t];
    }
    return wide;
  }

  // Offers the documents start..=last that can win; order_[0..probed) are
  // probed, order_[probed..m) enumerated. The split holds while the
  // threshold stays at least what it was; a callback may lower it, and the
  // rest of the window then enumerates every scorer. Returns the threshold.
  // Inlined into run(): called once per window, out of line its call and
  // reloads cost some 5% of a short query's work.
  [[gnu::always_inline]] float window(DocId start, DocId last, size_t probed, size_t m, float threshold,
                                      const PruningCallback& callback, uint64_t& active) {
    if (m - probed == 1) return single(start, last, probed, m, threshold, callback, active);
    const float floor = threshold;
    // A probed scorer is sought for every candidate that may still win
    // with it, which in such a window is most of them. One with at most
    // kEnumeratedDensity times the documents of the densest enumerated
    // scorer is enumerated too (from the largest bound down, so that the
    // probed ones stay the smallest bounds): a walk through its documents
    // costs less than the seeks, and the smaller probed bounds leave fewer
    // candidates.
    uint64_t densest = 0;
    for (size_t k = probed; k < m; ++k) densest = std::max<uint64_t>(densest, scorers_[order_[k]]->size_hint());
    while (probed > 0 && scorers_[order_[probed - 1]]->size_hint() <= kEnumeratedDensity * densest) --probed;
    // The cheap filter stands for the exact comparison here: a few more
    // documents are offered alone, and offer() compares them exactly.
    const float lowest = lowest_winning_part(floor, prefix_[probed]);
    uint64_t enumerated = 0;
    for (size_t k = probed; k < m; ++k) {
      const size_t t = order_[k];
      enumerated |= uint64_t{1} << t;
      mark(t, start, start, last, [lowest](float score) { return score >= lowest; });
    }
    return scan(start, start, last, enumerated, probed, true, floor, threshold, callback, active);
  }

  // Calls visit(doc, score) for scorer t's documents from `from` to `last`.
  template <class F>
  void each_score(size_t t, DocId from, DocId last, F&& visit) {
    S& scorer = *scorers_[t];
    scorer.seek(from);
    // An exhausted scorer shows at the next window.
    for_each_scored_until(scorer, last, visit);
  }

  // Records scorer t's documents from `from` to `last` (window of `start`)
  // in its bits and score slots, and in its alone bits those for which
  // alone(score) holds: the ones that may win without another enumerated
  // scorer.
  template <class Alone>
  void mark(size_t t, DocId start, DocId from, DocId last, Alone&& alone) {
    uint64_t* bits = &bits_[t * kWindowWords];
    uint64_t* alone_bits = &alone_[t * kWindowWords];
    float* scores = &scores_[t * kWindowSpan];
    each_score(t, from, last, [&](DocId doc, float score) {
      const uint32_t delta = doc - start;
      bits[delta / 64] |= uint64_t{1} << (delta % 64);
      alone_bits[delta / 64] |= uint64_t{alone(score)} << (delta % 64);
      scores[delta] = score;
    });
  }

  // After the threshold fell below the split's at document `lowered_at`:
  // records the other active scorers after it too (the `enumerated` ones
  // already are), then offers what is left of the window with nothing
  // probed.
  float enumerate_rest(DocId start, DocId lowered_at, DocId last, uint64_t enumerated, float threshold,
                       const PruningCallback& callback, uint64_t& active) {
    if (lowered_at < last) {
      for (uint64_t rest = active & ~enumerated; rest != 0; rest &= rest - 1) {
        const size_t t = static_cast<size_t>(std::countr_zero(rest));
        enumerated |= uint64_t{1} << t;
        mark(t, start, lowered_at + 1, last, [](float) { return false; });
      }
      threshold = scan(start, lowered_at + 1, last, enumerated, 0, false, threshold, threshold, callback, active);
    }
    clear_bits(start, last, enumerated);
    return threshold;
  }

  // Offers the recorded candidates from `from` to `last`, then clears the
  // bits of the window. `filtered`: while the threshold stays at least the
  // floor, a document of one enumerated scorer alone is a candidate only
  // with its alone bit (its score with the probed bounds may beat the
  // floor); one of several always is.
  float scan(DocId start, DocId from, DocId last, uint64_t enumerated, size_t probed, bool filtered, float floor,
             float threshold, const PruningCallback& callback, uint64_t& active) {
    const size_t first = from - start;
    const size_t words = (static_cast<size_t>(last - start) + 64) / 64;
    for (size_t w = first / 64; w < words; ++w) {
      uint64_t candidates = 0;
      uint64_t several = 0;
      uint64_t alone = 0;
      for (uint64_t rest = enumerated; rest != 0; rest &= rest - 1) {
        const size_t t = static_cast<size_t>(std::countr_zero(rest));
        const uint64_t word = bits_[t * kWindowWords + w];
        several |= candidates & word;
        candidates |= word;
        alone |= alone_[t * kWindowWords + w];
      }
      if (filtered) candidates = several | alone;
      if (w == first / 64) candidates &= ~uint64_t{0} << (first % 64);
      while (candidates != 0) {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(candidates));
        candidates &= candidates - 1;
        const size_t delta = w * 64 + bit;
        uint64_t matched = 0;
        float partial = 0.0f;
        for (uint64_t rest = enumerated; rest != 0; rest &= rest - 1) {
          const size_t t = static_cast<size_t>(std::countr_zero(rest));
          if ((bits_[t * kWindowWords + w] >> bit) & 1) {
            matched |= uint64_t{1} << t;
            partial += scores_[t * kWindowSpan + delta];
          }
        }
        const DocId doc = start + static_cast<DocId>(delta);
        threshold =
            offer(doc, delta, matched, partial, order_.data(), prefix_.data(), probed, threshold, callback, active);
        if ((probed > 0 || filtered) && threshold < floor) {
          return enumerate_rest(start, doc, last, enumerated, threshold, callback, active);
        }
      }
    }
    clear_bits(start, last, enumerated);
    return threshold;
  }

  // Clears the bits and alone bits of the `enumerated` scorers for
  // documents start..=last.
  void clear_bits(DocId start, DocId last, uint64_t enumerated) {
    const size_t words = (static_cast<size_t>(last - start) + 64) / 64;
    for (uint64_t rest = enumerated; rest != 0; rest &= rest - 1) {
      const size_t t = static_cast<size_t>(std::countr_zero(rest));
      std::fill_n(&bits_[t * kWindowWords], words, uint64_t{0});
      std::fill_n(&alone_[t * kWindowWords], words, uint64_t{0});
    }
  }

  // A candidate of the window (slot `delta`) whose enumerated scorers in
  // `matched` score `partial` together: probes probe[0..probes) (by bound,
  // smallest first; prefix[k] the sum of the first k bounds) from the
  // largest bound down while the rest can still win, and offers the
  // document when its sum in list order beats the threshold.
  float offer(DocId doc, size_t delta, uint64_t matched, float partial, const size_t* probe, const float* prefix,
              size_t probes, float threshold, const PruningCallback& callback, uint64_t& active) {
    for (size_t k = probes; k-- > 0;) {
      if (padded_bound(partial + prefix[k + 1]) <= threshold) return threshold;
      // A probe that misses counts with a score of 0, which adds exactly
      // nothing to scores that are not negative.
      const size_t t = probe[k];
      const float score = probe_part(*scorers_[t], uint64_t{1} << t, doc, active);
      scores_[t * kWindowSpan + delta] = score;
      matched |= uint64_t{1} << t;
      partial += score;
    }
    float score = 0.0f;
    for (; matched != 0; matched &= matched - 1) {
      score += scores_[static_cast<size_t>(std::countr_zero(matched)) * kWindowSpan + delta];
    }
    return score > threshold ? callback(doc, score) : threshold;
  }

  // One enumerated scorer, the lead (order_[probed]): only its documents
  // can win. When few of them can, each is offered with the others probed;
  // when many can and a second scorer is needed by every winner (the other
  // bounds together cannot beat the threshold), the second is walked
  // through the window and only the documents of both are offered.
  float single(DocId start, DocId last, size_t probed, size_t m, float threshold, const PruningCallback& callback,
               uint64_t& active) {
    if constexpr (std::is_same_v<S, TermScorer>) {
      return single_block(start, last, probed, m, threshold, callback, active);
    }
    const float floor = threshold;
    const size_t lead = order_[probed];
    float* scores = &scores_[lead * kWindowSpan];
    uint64_t* bits = &bits_[lead * kWindowWords];
    const float probed_bound = prefix_[probed];
    size_t count = 0;
    size_t hopeful = 0;
    // By value: the score stores could otherwise alias them.
    // A cheap filter ahead of the exact comparison, which the few that pass take.
    const float lowest = lowest_winning_part(floor, probed_bound);
    each_score(lead, start, last, [&, floor, probed_bound, lowest](DocId doc, float score) {
      scores[doc - start] = score;
      if (score >= lowest && padded_bound(score + probed_bound) > floor) {
        hopeful_[hopeful++] = static_cast<uint32_t>(count);
      }
      lead_docs_[count++] = doc;
    });
    const size_t second = hopeful * 64 > static_cast<size_t>(last - start) + 1 ? needed_second(lead, m, floor) : n_;
    if (second == n_) {
      // Only the hopeful ones can win while the threshold stays at least
      // the floor; their scores are in place, and so are the later ones'.
      return offer_hopeful<false>(
          start, last, probed, hopeful, floor, threshold, callback, active, [&](size_t k) { return lead_docs_[k]; },
          [&](size_t, size_t delta) { return scores[delta]; },
          [&](size_t k) {
            for (size_t j = k + 1; j < count; ++j) {
              const size_t later = lead_docs_[j] - start;
              bits[later / 64] |= uint64_t{1} << (later % 64);
            }
          });
    }

    for (size_t k = 0; k < count; ++k) {
      const size_t delta = lead_docs_[k] - start;
      bits[delta / 64] |= uint64_t{1} << (delta % 64);
    }
    // The lead's documents are all recorded, with their scores; a window
    // offered whole after a lowered threshold still reads its bits.
    return walk_both(start, last, lead, second, m, floor, threshold, callback, active,
                     [&](size_t delta) { return scores[delta]; }, [](DocId) {},
                     [&](bool lowered) {
                       if (!lowered) clear_bits(start, last, uint64_t{1} << lead);
                     });
  }

  // single_block and walk_second look like the conjunction's block_stretch
  // and region: term_conjunction.cpp says what they share and what only
  // looks alike.
  //
  // single() for postings scorers, whose documents of the window lie in one
  // decoded block: the lead's entries are scored only when they may win (a
  // table of the scores of one and two occurrences rules most out, without
  // branches) or when the second scorer holds them too.
  float single_block(DocId start, DocId last, size_t probed, size_t m, float threshold,
                     const PruningCallback& callback, uint64_t& active) {
    const float floor = threshold;
    const size_t lead = order_[probed];
    TermScorer& scorer = *scorers_[lead];
    float* scores = &scores_[lead * kWindowSpan];
    uint64_t* bits = &bits_[lead * kWindowWords];
    const float probed_bound = prefix_[probed];
    // An exhausted scorer shows at the next window.
    if (scorer.seek(start) > last) return threshold;
    const DocId* docs = scorer.postings().block_cursor().doc_buffer();
    const size_t begin = scorer.postings().block_entry();
    const size_t end = scorer.block_end_until(last);
    // The entries that may win at the window's threshold (the floor): all
    // with a frequency above 2, the others by their score from the table
    // against a slightly lower floor (the exact comparison follows; a
    // frequency of 0, only in damaged data, reads the higher score of 1).
    // Windows mostly go the way the one before went: when three quarters
    // of the lead's entries or more were listed, the next kUncountedWalks
    // windows of the same kind take them all. Those whose dense lead (more
    // than a document in 64 of the window) needs a second scorer walk the
    // two; the others offer every entry, each compared exactly as listed
    // ones are.
    const size_t span = static_cast<size_t>(last - start) + 1;
    const size_t needed = (end - begin) * 64 > span ? needed_second(lead, m, floor) : n_;
    size_t hopeful = end - begin;
    if (needed != n_ && uncounted_walks_ > 0) {
      --uncounted_walks_;
    } else if (needed == n_ && uncounted_offers_ > 0) {
      --uncounted_offers_;
      for (size_t i = 0; i < hopeful; ++i) hopeful_[i] = static_cast<uint32_t>(begin + i);
    } else {
      hopeful = scorer.list_may_reach(begin, end, lowest_winning_part(floor, probed_bound), hopeful_.get());
      if (hopeful * 4 >= (end - begin) * 3) (needed != n_ ? uncounted_walks_ : uncounted_offers_) = kUncountedWalks;
    }
    const TermScorer::EntryScores entry_score(scorer);
    // Once a callback lowered the threshold below the floor, the lead's
    // entries from `from` on are recorded with their scores and the rest of
    // the window is offered whole.
    const auto record_from = [&](size_t from) {
      for (size_t j = from; j < end; ++j) {
        const size_t later = docs[j] - start;
        bits[later / 64] |= uint64_t{1} << (later % 64);
        scores[later] = entry_score(j);
      }
    };
    const size_t second = hopeful * 64 > span ? needed : n_;
    if (second == n_) {
      return offer_hopeful<true>(
          start, last, probed, hopeful, floor, threshold, callback, active, [&](size_t i) { return docs[i]; },
          [&](size_t i, size_t) { return entry_score(i); }, [&](size_t i) { record_from(i + 1); });
    }

    // One byte per document, its entry plus one: a store each, where bits
    // would chain each entry's store to the last one's in the same word.
    for (size_t i = begin; i < end; ++i) lead_entries_[docs[i] - start] = static_cast<uint8_t>(i + 1);
    return walk_both(
        start, last, lead, second, m, floor, threshold, callback, active,
        [&](size_t delta) { return scores[delta] = entry_score(lead_entries_[delta] - 1u); },
        [&](DocId lowered_at) {
          record_from(static_cast<size_t>(std::upper_bound(docs + begin, docs + end, lowered_at) - docs));
        },
        [&](bool) { clear_noted(docs, begin, end, start, span, lead_entries_.get()); });
  }

  // The hopeful lead entries of single() and single_block(): hopeful_[0..
  // hopeful), each an index that doc_of(index) and score_of(index, delta)
  // turn into its document and score, offered in order with the probed
  // scorers probed, those whose score plus the probed bounds cannot beat
  // the threshold passed over. kStoreScore: with three probed scorers or
  // more, each offered score is stored in the lead's slot for offer()
  // (single() stored them all as it listed them). Once a callback
  // lowered the threshold below the floor, record_after(index) records the
  // lead's later documents with their scores, and the rest of the window is
  // offered whole. Returns the threshold.
  template <bool kStoreScore, class DocOf, class ScoreOf, class RecordAfter>
  float offer_hopeful(DocId start, DocId last, size_t probed, size_t hopeful, float floor, float threshold,
                      const PruningCallback& callback, uint64_t& active, DocOf&& doc_of, ScoreOf&& score_of,
                      RecordAfter&& record_after) {
    const size_t lead = order_[probed];
    const uint64_t own = uint64_t{1} << lead;
    const float probed_bound = prefix_[probed];
    // One or two probed scorers (two- and three-term queries): offer()
    // written out, without its stores and its loops over bits. A
    // document's score is the sum of its scores in list order, 0 for a
    // scorer that does not hold it (which adds exactly nothing to scores
    // that are not negative).
    const auto offer_each = [&](auto&& total_of) {
      for (size_t h = 0; h < hopeful; ++h) {
        const size_t index = hopeful_[h];
        const DocId doc = doc_of(index);
        const float score = score_of(index, doc - start);
        if (padded_bound(score + probed_bound) <= threshold) continue;
        const float total = total_of(doc, score);
        if (!(total > threshold)) continue;
        threshold = callback(doc, total);
        if (threshold < floor) {
          record_after(index);
          return enumerate_rest(start, doc, last, own, threshold, callback, active);
        }
      }
      return threshold;
    };
    if (probed == 1) {
      const size_t other = order_[0];
      const uint64_t other_bit = uint64_t{1} << other;
      S& probe = *scorers_[other];
      return offer_each([&](DocId doc, float score) {
        if ((active & other_bit) != 0) {
          const DocId at = seek_probe(probe, doc);
          if (at == doc) {
            const float probed_score = probe.score();
            return other < lead ? 0.0f + probed_score + score : 0.0f + score + probed_score;
          }
          if (at == TERMINATED_DOC) active &= ~other_bit;
        }
        return 0.0f + score;
      });
    }
    if (probed == 2) {
      // The probed scorer of the larger bound first, as offer() goes; a
      // document that cannot win with the second's bound is passed over.
      const size_t first = order_[1];
      const size_t second = order_[0];
      const float second_bound = prefix_[1];
      S& first_scorer = *scorers_[first];
      S& second_scorer = *scorers_[second];
      const size_t lead_place = (first < lead) + (second < lead);
      const size_t first_place = (lead < first) + (second < first);
      const size_t second_place = (lead < second) + (first < second);
      std::array<float, 3> parts{};
      return offer_each([&](DocId doc, float score) {
        const float first_score = probe_part(first_scorer, uint64_t{1} << first, doc, active);
        if (padded_bound(score + first_score + second_bound) <= threshold) {
          return -std::numeric_limits<float>::infinity();
        }
        parts[lead_place] = score;
        parts[first_place] = first_score;
        parts[second_place] = probe_part(second_scorer, uint64_t{1} << second, doc, active);
        return 0.0f + parts[0] + parts[1] + parts[2];
      });
    }
    for (size_t h = 0; h < hopeful; ++h) {
      const size_t index = hopeful_[h];
      const DocId doc = doc_of(index);
      const size_t delta = doc - start;
      const float score = score_of(index, delta);
      if (padded_bound(score + probed_bound) <= threshold) continue;
      if constexpr (kStoreScore) scores_[lead * kWindowSpan + delta] = score;
      threshold = offer(doc, delta, own, score, order_.data(), prefix_.data(), probed, threshold, callback, active);
      if (threshold < floor) {
        record_after(index);
        return enumerate_rest(start, doc, last, own, threshold, callback, active);
      }
    }
    return threshold;
  }

  // seek(doc) on a probed scorer: the lead's next document mostly lies a
  // few entries ahead of a probed postings scorer, or on its current one.
  [[gnu::always_inline]] static DocId seek_probe(S& scorer, DocId doc) {
    if constexpr (std::is_same_v<S, TermScorer>) {
      return scorer.seek_ahead(doc);
    } else {
      return scorer.seek(doc);
    }
  }

  // The score of `doc` of the scorer whose bit in `active` is `bit`, when
  // it is active and holds it, else 0; an exhausted scorer leaves `active`.
  [[gnu::always_inline]] static float probe_part(S& scorer, uint64_t bit, DocId doc, uint64_t& active) {
    if ((active & bit) == 0) return 0.0f;
    const DocId at = seek_probe(scorer, doc);
    if (at == doc) return scorer.score();
    if (at == TERMINATED_DOC) active &= ~bit;
    return 0.0f;
  }

  // walk_second from single() and single_block(), the lead's documents
  // marked (in its bits, or in lead_entries_ for postings scorers). Then
  // clear_marks(lowered) clears what walk_second alone reads; when a
  // callback lowered the threshold below the floor, record_later(lowered_at)
  // records the lead's documents after it that are not yet in its bits, and
  // the rest of the window is offered whole. Returns the threshold.
  template <class LeadScore, class RecordLater, class ClearMarks>
  float walk_both(DocId start, DocId last, size_t lead, size_t second, size_t m, float floor, float threshold,
                  const PruningCallback& callback, uint64_t& active, LeadScore&& lead_score,
                  RecordLater&& record_later, ClearMarks&& clear_marks) {
    const uint64_t own = uint64_t{1} << lead;
    const DocId lowered_at = walk_second(start, last, lead, second, m, floor, threshold, callback, active, lead_score);
    clear_marks(lowered_at != TERMINATED_DOC);
    if (lowered_at != TERMINATED_DOC) {
      record_later(lowered_at);
      return enumerate_rest(start, lowered_at, last, own | uint64_t{1} << second, threshold, callback, active);
    }
    return threshold;
  }

  // The second scorer walked through the window (documents start..=last),
  // the lead's documents marked (postings scorers: in lead_entries_; others:
  // in its bits): each document both hold is offered, lead_score(delta) plus
  // the second's score, with the other scorers probed by bound. Returns the document at which a callback
  // lowered the threshold below the floor, after which the second's
  // documents are only recorded; TERMINATED_DOC when none did.
  template <class LeadScore>
  DocId walk_second(DocId start, DocId last, size_t lead, size_t second, size_t m, float floor, float& threshold,
                    const PruningCallback& callback, uint64_t& active, LeadScore&& lead_score) {
    // Probed: all but the lead and the second, by bound.
    size_t probes = 0;
    probe_prefix_[0] = 0.0f;
    for (size_t k = 0; k < m; ++k) {
      const size_t t = order_[k];
      if (t == lead || t == second) continue;
      probe_[probes] = t;
      probe_prefix_[probes + 1] = probe_prefix_[probes] + bounds_[t];
      ++probes;
    }
    const uint64_t both = uint64_t{1} << lead | uint64_t{1} << second;
    const uint64_t* bits = &bits_[lead * kWindowWords];
    float* second_scores = &scores_[second * kWindowSpan];
    uint64_t* second_bits = &bits_[second * kWindowWords];
    DocId lowered_at = TERMINATED_DOC;
    if constexpr (std::is_same_v<S, TermScorer>) {
      // The second's documents of the window, block by block (more than one
      // only when the second is probed and the window was widened). Which
      // of them the lead holds looks random: they are listed without
      // branches, then offered.
      TermScorer& scorer = *scorers_[second];
      DocId from = start;
      while (scorer.seek(from) <= last) {
        const BlockSegmentPostings& block = scorer.postings().block_cursor();
        const DocId* docs = block.doc_buffer();
        const size_t len = block.block_len();
        const size_t end = scorer.block_end_until(last);
        const size_t shared =
            list_noted(docs, scorer.postings().block_entry(), end, start, lead_entries_.get(), shared_.data());
        for (size_t k = 0; k < shared; ++k) {
          const size_t j = shared_[k];
          const DocId doc = docs[j];
          const size_t delta = doc - start;
          const float first = lead_score(delta);
          second_scores[delta] = scorer.block_entry_score(j);
          threshold = offer(doc, delta, both, first + second_scores[delta], probe_.data(), probe_prefix_.data(),
                            probes, threshold, callback, active);
          if (threshold < floor) {
            // The second's later documents of the window are recorded.
            lowered_at = doc;
            scorer.set_block_entry(j);
            scorer.advance();
            for_each_scored_until(scorer, last, [&](DocId later, float score) {
              const size_t at = later - start;
              second_scores[at] = score;
              second_bits[at / 64] |= uint64_t{1} << (at % 64);
            });
            return lowered_at;
          }
        }
        if (end < len) {
          scorer.set_block_entry(end);
          break;
        }
        // The whole block is in the window: the next one may be too.
        if (len < block_codec::kBlockLen) break;
        from = docs[len - 1] + 1;
      }
      return lowered_at;
    }
    scorers_[second]->seek(start);
    for_each_until(*scorers_[second], last, [&](DocId doc, auto score) {
      const size_t delta = doc - start;
      if (lowered_at != TERMINATED_DOC) {
        second_scores[delta] = score();
        second_bits[delta / 64] |= uint64_t{1} << (delta % 64);
        return;
      }
      if (((bits[delta / 64] >> (delta % 64)) & 1) == 0) return;
      const float first = lead_score(delta);
      second_scores[delta] = score();
      threshold = offer(doc, delta, both, first + second_scores[delta], probe_.data(), probe_prefix_.data(), probes,
                        threshold, callback, active);
      if (threshold < floor) lowered_at = doc;
    });
    return lowered_at;
  }

  // A scorer other than `lead` with the fewest documents among those that
  // every document beating `floor` must hold (the bounds of all the others
  // together cannot beat it); n_ when there is none.
  size_t needed_second(size_t lead, size_t m, float floor) const {
    size_t best = n_;
    for (size_t k = 0; k < m; ++k) {
      const size_t t = order_[k];
      if (t == lead) continue;
      float others = 0.0f;
      for (size_t j = 0; j < m; ++j) {
        if (j != k) others += bounds_[order_[j]];
      }
      if (padded_bound(others) > floor) continue;
      if (best == n_ || scorers_[t]->size_hint() < scorers_[best]->size_hint()) best = t;
    }
    return best;
  }

  std::vector<S*> scorers_;
  size_t n_;
  // Per scorer, the window's scores (slot per document) and match bits.
  std::unique_ptr<float[]> scores_;
  std::vector<uint64_t> bits_;
  // Per scorer, the documents of its bits that may win without another
  // enumerated scorer (window()).
  std::vector<uint64_t> alone_;
  // Per scorer, its bound over the window; the active scorers by bound; the
  // running sums of those bounds.
  std::vector<float> bounds_;
  // widen(): the probed scorers' bounds over the wider window, and the
  // probed scorers by those bounds.
  std::vector<float> wide_bounds_ = std::vector<float>(n_);
  std::vector<size_t> wide_order_ = std::vector<size_t>(n_);
  std::vector<size_t> order_;
  std::vector<float> prefix_;
  // The lead's documents in the window (single()); the scorers it probes
  // by bound and the running sums of their bounds.
  std::unique_ptr<DocId[]> lead_docs_;
  // single_block: the lead's block entry plus one of each document of the
  // window, 0 for the others (all 0 between windows).
  std::unique_ptr<uint8_t[]> lead_entries_;
  // walk_second: the second's block entries of the window that the lead holds.
  std::array<uint8_t, block_codec::kBlockLen> shared_;
  // Indexes into lead_docs_ of the documents that can win at the window's
  // threshold.
  std::unique_ptr<uint32_t[]> hopeful_;
  std::vector<size_t> probe_;
  std::vector<float> probe_prefix_;
  // single_block: windows left to walk (a second scorer needed) or to
  // offer (none needed) without listing the lead's hopeful entries first.
  uint32_t uncounted_walks_ = 0;
  uint32_t uncounted_offers_ = 0;
};

}  // namespace

Result<void> max_score_union(TermDisjunction disjunction, float threshold, const PruningCallback& callback) {
  if (disjunction.scorers.size() > kMaxScoreUnionTerms) {
    common::assertion_failed("max_score_union over more than 64 scorers");
  }
  std::vector<TermScorer*> postings_scorers;
  for (auto& scorer : disjunction.scorers) {
    if (auto* typed = downcast<TermScorer>(*scorer)) postings_scorers.push_back(typed);
  }
  if (postings_scorers.size() == disjunction.scorers.size()) {
    MaxScoreUnion<TermScorer>(std::move(postings_scorers)).run(threshold, callback);
  } else {
    std::vector<TermScorerBase*> scorers;
    for (auto& scorer : disjunction.scorers) scorers.push_back(scorer.get());
    MaxScoreUnion<TermScorerBase>(std::move(scorers)).run(threshold, callback);
  }
  return disjunction_outcome(disjunction);
}

}  // namespace sarnix
