#include "sarnix/query/phrase_prefix_scorer.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/scratch_list.h"

namespace sarnix {

PhrasePrefixScorer::PhrasePrefixScorer(std::vector<std::pair<uint64_t, SegmentPostings>> phrase,
                                       std::optional<Bm25Weight> weight, FieldNormReader norms,
                                       std::vector<SegmentPostings> suffixes, uint64_t prefix_offset,
                                       std::span<const uint32_t> words, PhraseWalk walk)
    : PhrasePrefixScratch(ScratchPool::take_prefix()),
      suffixes_(std::move(suffixes)),
      every_position_(walk.mode == PhraseWalk::Mode::Direct) {
  // The scratch holds what the last scorer on the thread left.
  single_positions_.clear();
  heap_.clear();
  on_doc_.clear();
  if (phrase.empty()) common::assertion_failed("PhrasePrefixScorer must have at least two terms");
  uint64_t max_offset = 0;
  for (const auto& entry : phrase) max_offset = std::max(max_offset, entry.first);
  if (phrase.size() == 1) {
    const uint64_t shift = prefix_offset >= phrase[0].first ? prefix_offset - phrase[0].first : 0;
    single_ = ShiftedPostings{std::move(phrase[0].second), static_cast<uint32_t>(shift)};
  } else {
    // The phrase's shifted positions land on the prefix's own offset, so a
    // token removed between the phrase and the prefix keeps its place. Its
    // places that name one word are told so, as a phrase's are: one word
    // twice at one offset then matches nothing (slop 0).
    const uint64_t extra = prefix_offset >= max_offset ? prefix_offset - max_offset : 0;
    phrase_ = std::make_unique<PhraseScorer>(std::move(phrase), std::move(weight), std::move(norms), 0,
                                             static_cast<uint32_t>(extra), 0.0f, words, walk);
  }
  // The words and their expansions are text: a document without their
  // positions is damage. Each is read with its shift, which its positions
  // must not pass 2^32 - 1 with, and with repeated positions collapsed (a
  // word at one position is one occurrence there), as the phrase side's.
  suffix_shift_ = static_cast<uint32_t>(std::max(max_offset, prefix_offset) - prefix_offset);
  for (SegmentPostings& suffix : suffixes_) {
    suffix.require_positions(suffix_shift_);
    suffix.collapse_repeated_positions();
  }
  if (single_) {
    single_->postings.require_positions(single_->shift);
    single_->postings.collapse_repeated_positions();
  }
  if (single_) {
    for (uint32_t i = 0; i < suffixes_.size(); ++i) {
      const DocId at = suffixes_[i].doc();
      if (at != TERMINATED_DOC) heap_.push_back(SuffixAt{at, i});
    }
    std::sort(heap_.begin(), heap_.end(), [](const SuffixAt& a, const SuffixAt& b) { return a.doc < b.doc; });
  }
  const DocId first = catch_up(doc());
  if (first != TERMINATED_DOC && !prefix_matches()) next_match(first);
}

PhrasePrefixScorer::~PhrasePrefixScorer() { ScratchPool::give(std::move(static_cast<PhrasePrefixScratch&>(*this))); }

DocId PhrasePrefixScorer::doc() const {
  if (failed_) return TERMINATED_DOC;
  return single_ ? single_->postings.doc() : phrase_->doc();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  return single_ ? single_->postings.size_hint() : phrase_->size_hint();
}

const std::optional<EngineError>& PhrasePrefixScorer::error() const {
  if (!error_ && phrase_) return phrase_->error();
  return error_;
}

DocId PhrasePrefixScorer::fail(EngineError error) {
  if (!error_) error_ = std::move(error);
  failed_ = true;
  return TERMINATED_DOC;
}

void PhrasePrefixScorer::check_suffix_errors() {
  if (failed_) return;
  if (single_ && single_->postings.error()) {
    fail(*single_->postings.error());
    return;
  }
  for (const auto& suffix : suffixes_) {
    if (suffix.error()) {
      fail(*suffix.error());
      return;
    }
  }
}

DocId PhrasePrefixScorer::advance_phrase_side() {
  if (single_) {
    single_loaded_ = false;
    single_positions_.clear();
    return single_->postings.advance();
  }
  return phrase_->advance();
}

DocId PhrasePrefixScorer::seek_phrase_side(DocId target) {
  if (single_) {
    single_loaded_ = false;
    single_positions_.clear();
    return single_->postings.seek(target);
  }
  return phrase_->seek(target);
}

DocId PhrasePrefixScorer::catch_up(DocId doc) {
  if (!single_) return doc;
  const DocId floor = heap_.empty() ? TERMINATED_DOC : heap_.front().doc;
  return doc < floor ? seek_phrase_side(floor) : doc;
}

DocId PhrasePrefixScorer::next_match(DocId doc) {
  while (doc != TERMINATED_DOC && !failed_) {
    doc = catch_up(advance_phrase_side());
    if (doc == TERMINATED_DOC) break;
    if (prefix_matches()) return doc;
  }
  check_suffix_errors();
  return this->doc();
}

DocId PhrasePrefixScorer::advance() {
  if (failed_) return TERMINATED_DOC;
  return next_match(doc());
}

DocId PhrasePrefixScorer::seek(DocId target) {
  if (failed_) return TERMINATED_DOC;
  const DocId current = doc();
  if (current >= target) return current;
  const DocId landed = catch_up(seek_phrase_side(target));
  if (landed == TERMINATED_DOC) {
    check_suffix_errors();
    return doc();
  }
  if (prefix_matches()) return landed;
  return next_match(landed);
}

bool PhrasePrefixScorer::prefix_matches() {
  const DocId d = doc();
  on_doc_.clear();
  if (!single_) {
    // A phrase proposes only its own matches: every suffix is looked at.
    for (uint32_t i = 0; i < suffixes_.size(); ++i) {
      SegmentPostings& suffix = suffixes_[i];
      if (suffix.doc() <= d && suffix.seek(d) == d) on_doc_.push_back(i);
    }
    return count_suffixes_on_doc() && phrase_count_ != 0;
  }
  // Suffixes below the document move to it or past it, the one on top at
  // a time; those on it are then the top's run of equal documents.
  while (!heap_.empty() && heap_.front().doc < d) {
    SuffixAt& top = heap_.front();
    top.doc = suffixes_[top.suffix].seek(d);
    if (top.doc == TERMINATED_DOC) {
      top = heap_.back();
      heap_.pop_back();
      if (heap_.empty()) break;
    }
    sift_down_top();
  }
  // A subtree below a document past d holds nothing on d.
  visit_.clear();
  if (!heap_.empty() && heap_.front().doc == d) visit_.push_back(0);
  while (!visit_.empty()) {
    const size_t at = visit_.back();
    visit_.pop_back();
    on_doc_.push_back(heap_[at].suffix);
    for (size_t child = 2 * at + 1; child <= 2 * at + 2 && child < heap_.size(); ++child) {
      if (heap_[child].doc == d) visit_.push_back(child);
    }
  }
  return count_suffixes_on_doc() && phrase_count_ != 0;
}

void PhrasePrefixScorer::sift_down_top() {
  const SuffixAt moving = heap_.front();
  const size_t n = heap_.size();
  size_t at = 0;
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_[child + 1].doc < heap_[child].doc) ++child;
    if (heap_[child].doc >= moving.doc) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

bool PhrasePrefixScorer::count_suffixes_on_doc() {
  phrase_count_ = 0;
  if (on_doc_.empty()) return true;
  // In dictionary order, as the suffixes were given.
  std::sort(on_doc_.begin(), on_doc_.end());
  std::span<const uint32_t> ends;
  if (single_) {
    if (!single_loaded_ && !load_single_positions()) return false;
    ends = single_positions_;
  } else {
    ends = phrase_->exact_phrase_ends();
  }
  uint32_t count = 0;
  for (uint32_t i : on_doc_) {
    uint32_t at = 0;
    if (ends.size() == 1 && suffixes_[i].single_position(suffix_shift_, at)) {
      count += at == ends[0] ? 1 : 0;
      continue;
    }
    if (!read_suffix_at(suffixes_[i], ends)) return false;
    count += count_common_positions(suffix_positions_, ends);
  }
  phrase_count_ = count;
  return true;
}

bool PhrasePrefixScorer::read_suffix_at(SegmentPostings& suffix, std::span<const uint32_t> points) {
  suffix_positions_.clear();
  if (points.empty()) return true;
  // A long document's suffix is read only up to the last point, and kept
  // only where it meets one, when the points are few next to it.
  if (every_position_ || suffix.term_freq() <= kLongPositionList ||
      uint64_t{points.size()} * kNarrowShare > suffix.term_freq()) {
    auto read = suffix.positions_with_offset(suffix_shift_, suffix_positions_);
    if (!read) return fail(std::move(read.error())), false;
    return true;
  }
  auto started = suffix.position_cursor(suffix_shift_, cursor_);
  if (!started) return fail(std::move(started.error())), false;
  if (*started == 0) return true;
  for (const uint32_t point : points) {
    if (auto read = cursor_.collect(point, point, suffix_positions_); !read) {
      return fail(std::move(read.error())), false;
    }
    if (cursor_.done()) break;
  }
  return true;
}

bool PhrasePrefixScorer::load_single_positions() {
  single_loaded_ = true;
  SegmentPostings& term = single_->postings;
  uint32_t at = 0;
  if (term.single_position(single_->shift, at)) {
    single_positions_.assign(1, at);
    return true;
  }
  // A long document whose suffixes hold few positions next to the term:
  // the term is read only where a suffix stands, which is where the
  // counts below meet it (and the score needs only that it met one).
  uint64_t suffix_total = 0;
  for (uint32_t i : on_doc_) suffix_total += suffixes_[i].term_freq();
  if (!every_position_ && term.term_freq() > kLongPositionList && suffix_total * kNarrowShare <= term.term_freq()) {
    points_.clear();
    for (uint32_t i : on_doc_) {
      auto read = suffixes_[i].positions_with_offset(suffix_shift_, suffix_positions_);
      if (!read) return fail(std::move(read.error())), false;
      common::append_scratch(points_, std::span<const uint32_t>(suffix_positions_));
    }
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    single_positions_.clear();
    auto started = term.position_cursor(single_->shift, cursor_);
    if (!started) return fail(std::move(started.error())), false;
    for (const uint32_t point : points_) {
      if (*started == 0 || cursor_.done()) break;
      if (auto read = cursor_.collect(point, point, single_positions_); !read) {
        return fail(std::move(read.error())), false;
      }
    }
    return true;
  }
  if (auto read = term.positions_with_offset(single_->shift, single_positions_); !read) {
    return fail(std::move(read.error())), false;
  }
  return true;
}

float PhrasePrefixScorer::score() {
  if (single_) return single_positions_.empty() ? 0.0f : 1.0f;
  return phrase_->score();
}

}  // namespace sarnix
