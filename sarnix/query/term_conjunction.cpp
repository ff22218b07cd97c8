// Which loop runs when (the scorers sorted by size hint, the rarest the
// lead):
// - leapfrog: a lead kSparseLead times rarer than the second. Its few
//   documents are sought in the others, without bounds.
// - Otherwise stretch by stretch, each up to the first block end of any
//   scorer, passed over where the block bounds together cannot beat the
//   threshold: stretch() for scorers of other kinds, block_stretch() for
//   postings scorers. Both seek the second to the lead's documents when few
//   of them can win, and walk the second through the stretch when many can.
// - region: postings scorers only, after a stretch where nearly all of the
//   lead's entries could win (the bounds are not pruning): the next kRegions
//   blocks of the lead are intersected whole, without stretch bounds, then a
//   stretch is looked at again.
#include "sarnix/query/term_conjunction.h"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/query/intersection.h"
#include "sarnix/query/marked_entries.h"
#include "sarnix/query/pruning_bounds.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/query/union_scorer.h"

namespace sarnix {

namespace {

// The conjunction over scorers of type S (TermScorer, so that its calls
// inline, or TermScorerBase), sorted by size hint. Works stretch by
// stretch: from a target up to the first block end of any scorer (at most
// kUnionHorizon documents), where every block bound holds.
template <class S>
class Conjunction {
 public:
  explicit Conjunction(std::vector<S*> scorers)
      : scorers_(std::move(scorers)), padding_(bound_padding(scorers_.size())), lead_docs_(std::make_unique_for_overwrite<DocId[]>(kUnionHorizon)),
        lead_scores_(std::make_unique_for_overwrite<float[]>(kUnionHorizon)),
        hopeful_(std::make_unique_for_overwrite<uint32_t[]>(kUnionHorizon)),
        slots_(std::make_unique_for_overwrite<float[]>(kUnionHorizon)),
        marks_(std::make_unique<uint8_t[]>(kRegionSpan)) {}

  void run(float threshold, const PruningCallback& callback) {
    S& lead = *scorers_[0];
    const size_t n = scorers_.size();
    if (static_cast<uint64_t>(lead.size_hint()) * kSparseLead < scorers_[1]->size_hint()) {
      leapfrog(threshold, callback);
      return;
    }
    DocId target = lead.doc();
    while (target != TERMINATED_DOC) {
      if constexpr (std::is_same_v<S, TermScorer>) {
        if (regions_left_ > 0) {
          --regions_left_;
          // Out of line and through values: the stretch loop around it, the
          // hotter one where bounds prune, keeps its threshold in a register.
          const Resumed resumed = region(target, threshold, callback);
          target = resumed.target;
          threshold = resumed.threshold;
          continue;
        }
      }
      DocId last = horizon_last(target);
      float bound = 0.0f;
      float others_bound = 0.0f;  // scorers 1.. together
      float rest_bound = 0.0f;    // scorers 2.. together
      for (size_t i = 0; i < n; ++i) {
        S& scorer = *scorers_[i];
        scorer.shallow_seek(target);
        // In its tail: decoding it once shows whether anything is left.
        if (scorer.last_doc_in_block() == TERMINATED_DOC && scorer.seek(target) == TERMINATED_DOC) return;
        last = std::min(last, scorer.last_doc_in_block());
        const float block_bound = scorer.block_max_score();
        bound += block_bound;
        if (i >= 1) others_bound += block_bound;
        if (i >= 2) rest_bound += block_bound;
      }
      if (padded_bound(bound, padding_) > threshold) {
        const DocId first = lead.seek(target);
        if (first > last) {
          // Nothing of the lead's here: start again from its next document.
          target = first;
          continue;
        }
        threshold = stretch(target, last, others_bound, rest_bound, threshold, callback);
      }
      if (last == TERMINATED_DOC - 1) return;
      target = last + 1;
    }
  }

 private:
  // A lead this many times rarer than the second scorer has so few
  // documents that bounds save less than they cost: each is sought in the
  // others directly.
  static constexpr uint64_t kSparseLead = 16;

  // The score of a scorer that was sought to its document: such documents
  // are few in a block, so postings scorers read the one frequency alone
  // rather than unpack the block's.
  static float sought_score(S& scorer) {
    if constexpr (std::is_same_v<S, TermScorer>) {
      return scorer.score_alone();
    } else {
      return scorer.score();
    }
  }

  // The intersection's own walk: the lead's documents sought in the others.
  void leapfrog(float threshold, const PruningCallback& callback) {
    S& lead = *scorers_[0];
    const size_t n = scorers_.size();
    DocId doc = lead.doc();
    while (doc != TERMINATED_DOC) {
      DocId beyond = doc;
      for (size_t i = 1; i < n && beyond == doc; ++i) beyond = scorers_[i]->seek(doc);
      if (beyond != doc) {
        doc = lead.seek(beyond);
        continue;
      }
      float score = lead.score() + sought_score(*scorers_[1]);
      for (size_t i = 2; i < n; ++i) score += sought_score(*scorers_[i]);
      if (score > threshold) threshold = callback(doc, score);
      doc = lead.advance();
    }
  }

  // The documents target..=last of the lead that the others all hold.
  float stretch(DocId target, DocId last, float others_bound, float rest_bound, float threshold,
                const PruningCallback& callback) {
    if constexpr (std::is_same_v<S, TermScorer>) {
      return block_stretch(target, last, others_bound, rest_bound, threshold, callback);
    }
    S& lead = *scorers_[0];
    S& second = *scorers_[1];
    size_t count = 0;
    size_t hopeful = 0;
    lead.seek(target);
    // By value: the score stores could otherwise alias them.
    for_each_scored_until(lead, last, [&, floor = threshold, others_bound, padding = padding_](DocId doc, float score) {
      lead_docs_[count] = doc;
      lead_scores_[count] = score;
      if (padded_bound(score + others_bound, padding) > floor) hopeful_[hopeful++] = static_cast<uint32_t>(count);
      ++count;
    });
    if (hopeful * 64 <= static_cast<size_t>(last - target) + 1) {
      // Few lead documents can win: seek the others to them. A document
      // that could not win at the stretch's threshold (the floor) could
      // only after a callback lowered the threshold below it: then the
      // rest of the stretch is looked at whole.
      const float floor = threshold;
      size_t h = 0;
      for (size_t k = 0; k < count; ++k) {
        if (threshold >= floor) {
          while (h < hopeful && hopeful_[h] < k) ++h;
          if (h == hopeful) break;
          k = hopeful_[h++];
        }
        const float lead_score = lead_scores_[k];
        if (!(padded_bound(lead_score + others_bound, padding_) > threshold)) continue;
        const DocId doc = lead_docs_[k];
        if (second.seek(doc) != doc) continue;
        threshold = finish(doc, lead_score + second.score(), rest_bound, threshold, callback);
      }
      return threshold;
    }
    // Many can: walk the second scorer through the stretch and look each of
    // its documents up among the lead's.
    for (size_t k = 0; k < count; ++k) {
      const uint32_t delta = lead_docs_[k] - target;
      bits_[delta / 64] |= uint64_t{1} << (delta % 64);
      slots_[delta] = lead_scores_[k];
    }
    second.seek(target);
    for_each_until(second, last, [&](DocId doc, auto score) {
      const uint32_t delta = doc - target;
      if (((bits_[delta / 64] >> (delta % 64)) & 1) == 0) return;
      const float partial = slots_[delta] + score();
      if (!(padded_bound(partial + rest_bound, padding_) > threshold)) return;
      threshold = finish(doc, partial, rest_bound, threshold, callback);
    });
    std::fill_n(bits_.begin(), (static_cast<size_t>(last - target) + 64) / 64, uint64_t{0});
    return threshold;
  }

  // block_stretch and region look like the union's single_block and
  // walk_second (max_score_union.cpp). What is the same logic is shared:
  // the lead's entries that may win (TermScorer::list_may_reach against
  // lowest_winning_part), the second's entries that the lead holds
  // (marked_entries.h), the window's end (horizon_last). The rest only looks
  // alike and stays apart: a conjunction's document must be in every
  // scorer, so the others are sought (finish) and a lowered threshold only
  // widens the walk to every later lead entry; a union's document may come
  // from any scorer, so the others are probed by bound and a lowered
  // threshold records every scorer and offers the rest of the window whole.
  // And region spans several blocks of the second, reading frequencies and
  // norms directly, where the union's walk stays within one block of each.
  //
  // stretch for postings scorers, whose stretch of documents lies in one
  // decoded block of each: the lead's entries are scored only when another
  // scorer holds them too, or when they hold the term once and the table of
  // such scores shows that they can win at the stretch's threshold.
  float block_stretch(DocId target, DocId last, float others_bound, float rest_bound, float threshold,
                      const PruningCallback& callback) {
    TermScorer& lead = *scorers_[0];
    TermScorer& second = *scorers_[1];
    lead.seek(target);
    const DocId* docs = lead.postings().block_cursor().doc_buffer();
    const size_t begin = lead.postings().block_entry();
    const size_t end = lead.block_end_until(last);
    // The entries that may win at the stretch's threshold (the floor): all
    // with a term frequency above 2 (their scores are left for later), the
    // others by their score from the table, against a slightly lower floor
    // (the exact comparison follows; a frequency of 0, only in damaged
    // data, reads the table's score of 1, which is higher). Without
    // branches: which is taken is close to random.
    const float floor = threshold;
    const float lowest = lowest_winning_part(floor, others_bound, padding_);
    // Stretches mostly go the way the one before went: after a walk with
    // many hopeful entries, the next few walk without counting.
    const bool few_lead = (end - begin) * 64 <= static_cast<size_t>(last - target) + 1;
    const bool walk = !few_lead && walks_ > 0 && walks_ % kWalksUncounted != 0;
    size_t hopeful = 0;
    if (walk) {
      hopeful = end - begin;
      ++walks_;
    } else {
      hopeful = lead.list_may_reach(begin, end, lowest, hopeful_.get());
    }
    if (hopeful * 64 <= static_cast<size_t>(last - target) + 1) {
      walks_ = 0;
      // Few: seek the others to them. Once a callback lowered the threshold
      // below the floor, every later entry is looked at.
      size_t h = 0;
      for (size_t i = begin; i < end; ++i) {
        if (threshold >= floor) {
          while (h < hopeful && hopeful_[h] < i) ++h;
          if (h == hopeful) break;
          i = hopeful_[h++];
        }
        const float lead_score = lead.block_entry_score(i);
        if (!(padded_bound(lead_score + others_bound, padding_) > threshold)) continue;
        const DocId doc = docs[i];
        if (second.seek(doc) != doc) continue;
        threshold = finish(doc, lead_score + sought_score(second), rest_bound, threshold, callback);
      }
    } else {
      // Many: walk the second scorer through the stretch and look each of
      // its documents up among the lead's.
      if (!walk) {
        walks_ = hopeful * 16 > static_cast<size_t>(last - target) + 1 ? 1 : 0;
        // Nearly all of the lead's entries may win, and the bounds let the
        // stretch through: they are not pruning here. The next few lead
        // blocks are gone through whole, then a stretch is counted again.
        if (hopeful * 8 >= (end - begin) * 7) {
          regions_left_ = kRegions;
          walks_ = 0;
        }
      }
      uint8_t* const marks = marks_.get();
      for (size_t i = begin; i < end; ++i) marks[docs[i] - target] = static_cast<uint8_t>(i + 1);
      // The stretch ends at or before the second's block end: its documents
      // of the stretch are in the block it decodes. Which of them the lead
      // holds looks random: they are listed without branches, then scored.
      if (second.seek(target) <= last) {
        const DocId* second_docs = second.postings().block_cursor().doc_buffer();
        const size_t second_end = second.block_end_until(last);
        const size_t shared =
            list_noted(second_docs, second.postings().block_entry(), second_end, target, marks, shared_.data());
        for (size_t k = 0; k < shared; ++k) {
          const size_t j = shared_[k];
          const DocId doc = second_docs[j];
          const float lead_score = lead.block_entry_score(marks[doc - target] - 1);
          if (!(padded_bound(lead_score + others_bound, padding_) > threshold)) continue;
          const float partial = lead_score + second.block_entry_score(j);
          if (!(padded_bound(partial + rest_bound, padding_) > threshold)) continue;
          threshold = finish(doc, partial, rest_bound, threshold, callback);
        }
        if (second_end < second.postings().block_cursor().block_len()) second.set_block_entry(second_end);
      }
      clear_noted(docs, begin, end, target, static_cast<size_t>(last - target) + 1, marks);
    }
    return threshold;
  }

  // Where the bounds do not prune, from `target` on: the lead's documents
  // up to the end of its block (within kRegionSpan documents), looked up
  // among the second's through as many of its blocks as they span, without
  // the stretch bounds; the others are bounded per document. Returns where
  // to go on (TERMINATED_DOC at the end) and the threshold then.
  struct Resumed {
    DocId target;
    float threshold;
  };
  [[gnu::noinline]] Resumed region(DocId target, float threshold, const PruningCallback& callback) {
    TermScorer& lead = *scorers_[0];
    TermScorer& second = *scorers_[1];
    const DocId first = lead.seek(target);
    if (first == TERMINATED_DOC) return {TERMINATED_DOC, threshold};
    const DocId* docs = lead.postings().block_cursor().doc_buffer();
    const size_t begin = lead.postings().block_entry();
    DocId last = span_last(first, kRegionSpan);
    // The tail's padding is TERMINATED_DOC: the cap holds there.
    last = std::min(last, docs[block_codec::kBlockLen - 1]);
    const size_t end = lead.block_end_until(last);
    uint8_t* const marks = marks_.get();
    for (size_t i = begin; i < end; ++i) marks[docs[i] - first] = static_cast<uint8_t>(i + 1);
    // Asked for once: the loops below read them for every shared document.
    const uint32_t* lead_freqs = lead.postings().block_cursor().freq_buffer();
    const float* lead_few = lead.few_scores();
    const float* second_few = second.few_scores();
    const FieldNormReader& lead_norms = lead.norms();
    const FieldNormReader& second_norms = second.norms();
    // Terms of one field read the same norm ids.
    const bool same_norms = lead_norms.ids().data() == second_norms.ids().data() && !lead_norms.ids().empty();
    TermScorer* const third = scorers_.size() == 3 ? scorers_[2] : nullptr;
    DocId third_last = 0;
    float third_bound = 0.0f;
    if (third != nullptr) {
      third->shallow_seek(first);
      third_last = third->last_doc_in_block();
      third_bound = third->block_max_score();
    }
    bool ended = false;
    DocId from = first;
    for (;;) {
      if (second.seek(from) > last) {
        ended = second.doc() == TERMINATED_DOC;
        break;
      }
      const BlockSegmentPostings& block = second.postings().block_cursor();
      const DocId* second_docs = block.doc_buffer();
      const size_t second_end = second.block_end_until(last);
      const size_t shared =
          list_noted(second_docs, second.postings().block_entry(), second_end, first, marks, shared_.data());
      const uint32_t* second_freqs = shared > 0 ? block.freq_buffer() : nullptr;
      for (size_t k = 0; k < shared; ++k) {
        const size_t j = shared_[k];
        const DocId doc = second_docs[j];
        const uint8_t lead_id = lead_norms.norm_id(doc);
        const uint8_t second_id = same_norms ? lead_id : second_norms.norm_id(doc);
        const float partial = lead.score_from(lead_few, lead_id, lead_freqs[marks[doc - first] - 1]) +
                              second.score_from(second_few, second_id, second_freqs[j]);
        if (third == nullptr) {
          threshold = finish_bounded(doc, partial, threshold, callback);
          continue;
        }
        // Three terms, without the loops over the others. The third's
        // block bound holds up to its block's last document.
        if (doc > third_last) {
          third->shallow_seek(doc);
          third_last = third->last_doc_in_block();
          third_bound = third->block_max_score();
        }
        if (!(padded_bound(partial + third_bound, padding_) > threshold)) continue;
        // Most of these look at a block of the third that no other does:
        // it is read packed rather than decoded.
        float third_score = 0.0f;
        if (!third->holds(doc, third_score)) continue;
        const float score = partial + third_score;
        if (score > threshold) threshold = callback(doc, score);
      }
      if (second_end < block.block_len()) {
        // The rest of the block lies beyond the region.
        second.set_block_entry(second_end);
        break;
      }
      if (block.block_len() < block_codec::kBlockLen) {
        ended = true;  // the tail, gone through
        break;
      }
      from = second_docs[block_codec::kBlockLen - 1] + 1;
    }
    clear_noted(docs, begin, end, first, static_cast<size_t>(last - first) + 1, marks);
    if (ended || last == TERMINATED_DOC - 1) return {TERMINATED_DOC, threshold};
    return {last + 1, threshold};
  }

  // finish with the others' bounds of the document's own blocks.
  float finish_bounded(DocId doc, float partial, float threshold, const PruningCallback& callback) {
    const size_t n = scorers_.size();
    float rest_bound = 0.0f;
    for (size_t i = 2; i < n; ++i) {
      scorers_[i]->shallow_seek(doc);
      rest_bound += scorers_[i]->block_max_score();
    }
    return finish(doc, partial, rest_bound, threshold, callback);
  }

  // A document that the first two scorers hold, scoring `partial` on them:
  // seeks the others to it and offers it when they all hold it and its
  // score beats the threshold.
  float finish(DocId doc, float partial, float rest_bound, float threshold, const PruningCallback& callback) {
    const size_t n = scorers_.size();
    if (n > 2) {
      if (!(padded_bound(partial + rest_bound, padding_) > threshold)) return threshold;
      for (size_t i = 2; i < n; ++i) {
        if (scorers_[i]->seek(doc) != doc) return threshold;
      }
      for (size_t i = 2; i < n; ++i) partial += sought_score(*scorers_[i]);
    }
    return partial > threshold ? callback(doc, partial) : threshold;
  }

  std::vector<S*> scorers_;
  // How much bounds summed over all the scorers are padded.
  const float padding_;
  // The lead's documents of the stretch and their scores.
  std::unique_ptr<DocId[]> lead_docs_;
  std::unique_ptr<float[]> lead_scores_;
  // Indexes into them of the documents that can win at the stretch's threshold.
  std::unique_ptr<uint32_t[]> hopeful_;
  // The lead's documents as bits over the stretch, and their scores.
  std::array<uint64_t, kUnionWords> bits_{};
  std::unique_ptr<float[]> slots_;
  // Stretches walked in a row, counted anew every kWalksUncounted.
  static constexpr uint64_t kWalksUncounted = 16;
  uint64_t walks_ = 0;
  // Lead blocks left to go through as regions (postings scorers): set after
  // a stretch whose lead entries mostly may win, so that a stretch is looked
  // at again every kRegions blocks of the lead. Counting a stretch costs
  // about what a region does, and the threshold of a top-n collection
  // settles early: looking again every few thousand lead documents is soon
  // enough for the bounds to prune when they start to.
  static constexpr uint32_t kRegions = 32;
  // The most documents a region spans (its marks, one byte each): a lead
  // block of a rare term spans more than kUnionHorizon documents, and each
  // region costs its lead's and its second's seeks again.
  static constexpr DocId kRegionSpan = 16384;
  uint32_t regions_left_ = 0;
  // Per document of a region or stretch (from its first document on, up to
  // kRegionSpan of them): one
  // more than the lead's block entry holding it, 0 where the lead has none.
  // Cleared over the span after each use, so that it is all 0 between uses.
  std::unique_ptr<uint8_t[]> marks_;
  // block_stretch and region: the second's block entries that the lead holds.
  std::array<uint8_t, block_codec::kBlockLen> shared_;
};

}  // namespace

Result<void> block_max_conjunction(std::vector<std::unique_ptr<TermScorerBase>> scorers, float threshold,
                                   const PruningCallback& callback) {
  if (scorers.size() < 2) common::assertion_failed("assertion failed: num_docsets >= 2");
  sort_by_size_hint(scorers);
  std::vector<TermScorer*> postings_scorers;
  for (auto& scorer : scorers) {
    if (auto* typed = downcast<TermScorer>(*scorer)) postings_scorers.push_back(typed);
  }
  if (postings_scorers.size() == scorers.size()) {
    Conjunction<TermScorer>(std::move(postings_scorers)).run(threshold, callback);
  } else {
    std::vector<TermScorerBase*> plain;
    for (auto& scorer : scorers) plain.push_back(scorer.get());
    Conjunction<TermScorerBase>(std::move(plain)).run(threshold, callback);
  }
  // Postings cut short by damage look exhausted: report the damage.
  for (const auto& scorer : scorers) {
    if (scorer->error()) return std::unexpected(*scorer->error());
  }
  return {};
}

}  // namespace sarnix
