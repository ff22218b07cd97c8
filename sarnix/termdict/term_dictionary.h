#pragma once
// A field's term dictionary in one segment: a transducer from term key (the
// term bytes without their 5-byte field and type header) to TermOrdinal, and
// a TermInfoStore from ordinal to TermInfo.

#include <cstdint>
#include <optional>
#include <span>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/io_error.h"
#include "sarnix-fst/builder.h"
#include "sarnix-fst/fst.h"
#include "sarnix-fst/stream.h"
#include "sarnix/termdict/term_info.h"
#include "sarnix/termdict/term_info_store.h"

namespace sarnix {

// Format version written after the store length.
inline constexpr std::uint32_t kTermDictionaryVersion = 1;
// Last word of every ".term" section: the transducer-based dictionary.
inline constexpr std::uint32_t kTermDictionaryType = 1;

// Writes one field's section: transducer, store, u64 store length, u32 version.
class TermDictionaryBuilder {
 public:
  // Writes the transducer header to `sink` at once; the sink must outlive the builder.
  static common::IoResult<TermDictionaryBuilder> create(common::ByteSink& sink);

  // Adds the next key with the next ordinal; keys must be strictly
  // increasing. After a finish it only gives the "used after finish" error.
  common::IoResult<void> insert_key(std::span<const std::uint8_t> key);
  // Records the TermInfo of the next term (one per key, in key order).
  void insert_term_info(const TermInfo& info) { store_.push(info); }
  // Finishes the transducer, then writes the store, its length and the
  // version. It consumes the builder: later calls give the "used after
  // finish" error and write nothing.
  common::IoResult<void> finish() &&;
  // finish, then the u32 dictionary type that ends a ".term" section.
  common::IoResult<void> finish_section() &&;

  // The ordinal the next key gets (the number of keys inserted).
  TermOrdinal next_ordinal() const { return next_ordinal_; }

 private:
  TermDictionaryBuilder(common::ByteSink& sink, fst::FstBuilder fst)
      : sink_(&sink), fst_(std::move(fst)) {}

  common::ByteSink* sink_;
  fst::FstBuilder fst_;
  TermInfoStoreWriter store_;
  TermOrdinal next_ordinal_ = 0;
  bool finished_ = false;
};

template <fst::Automaton A>
class TermStreamerBuilder;

// Cursor over the terms of a range (and automaton) in ascending byte order.
template <fst::Automaton A = fst::MatchAllAutomaton>
class TermStreamer {
 public:
  // Moves to the next term; false at the end or on damaged data (see
  // error()), and false for good after that.
  bool advance() {
    if (error_) return false;
    auto item = stream_.next();
    if (!item) {
      if (stream_.error() && !error_) error_ = stream_.error();
      return false;
    }
    auto info = store_.get(item->output);
    if (!info) {
      error_ = info.error();
      return false;
    }
    key_ = item->key;
    ordinal_ = item->output;
    info_ = *info;
    return true;
  }
  // Current key bytes, valid until the next advance.
  std::span<const std::uint8_t> key() const { return key_; }
  // Ordinal and TermInfo of the current term.
  TermOrdinal ordinal() const { return ordinal_; }
  const TermInfo& term_info() const { return info_; }
  // The error that ended the walk early, if any.
  const std::optional<common::IoError>& error() const { return error_; }

 private:
  friend class TermStreamerBuilder<A>;
  TermStreamer(fst::FstStream<A> stream, TermInfoStore store)
      : stream_(std::move(stream)), store_(std::move(store)) {}

  fst::FstStream<A> stream_;
  TermInfoStore store_;
  std::span<const std::uint8_t> key_;
  TermOrdinal ordinal_ = 0;
  TermInfo info_;
  std::optional<common::IoError> error_;
};

class TermDictionary {
 public:
  // Opens a section without its dictionary-type word; a transducer whose key
  // count is not the store's term count is InvalidData.
  static common::IoResult<TermDictionary> open(const common::FileSlice& slice);
  // The bytes of a dictionary without terms (no type word), built once.
  static common::FileSlice empty_file();

  // Term count of the store, the transducer, and the store.
  std::uint64_t num_terms() const { return store_.num_terms(); }
  const fst::Fst& fst() const { return fst_; }
  const TermInfoStore& term_info_store() const { return store_; }

  // Ordinal of `key`, nothing when absent.
  common::IoResult<std::optional<TermOrdinal>> lookup_ordinal(std::span<const std::uint8_t> key) const {
    return fst_.get(key);
  }
  // TermInfo of an ordinal below num_terms().
  common::IoResult<TermInfo> term_info_of(TermOrdinal ordinal) const { return store_.get(ordinal); }
  // TermInfo of `key`, nothing when absent.
  common::IoResult<std::optional<TermInfo>> lookup(std::span<const std::uint8_t> key) const;

  // All terms, to be narrowed with the builder's bounds.
  TermStreamerBuilder<fst::MatchAllAutomaton> range() const;
  // Terms the automaton accepts, to be narrowed with the builder's bounds.
  template <fst::Automaton A>
  TermStreamerBuilder<A> search(A automaton) const;

 private:
  fst::Fst fst_;
  TermInfoStore store_;
};

template <fst::Automaton A>
class TermStreamerBuilder {
 public:
  // Both bounds unbounded.
  TermStreamerBuilder(TermDictionary dict, A automaton)
      : dict_(std::move(dict)), automaton_(std::move(automaton)) {}

  // Lower bound: keys >= key (ge) or > key (gt); upper bound: keys <= key
  // (le) or < key (lt). Each replaces the earlier bound on the same side.
  TermStreamerBuilder& ge(std::span<const std::uint8_t> key) & {
    lower_ = fst::KeyBound::included(key);
    return *this;
  }
  TermStreamerBuilder& gt(std::span<const std::uint8_t> key) & {
    lower_ = fst::KeyBound::excluded(key);
    return *this;
  }
  TermStreamerBuilder& le(std::span<const std::uint8_t> key) & {
    upper_ = fst::KeyBound::included(key);
    return *this;
  }
  TermStreamerBuilder& lt(std::span<const std::uint8_t> key) & {
    upper_ = fst::KeyBound::excluded(key);
    return *this;
  }
  TermStreamerBuilder&& ge(std::span<const std::uint8_t> key) && { return std::move(ge(key)); }
  TermStreamerBuilder&& gt(std::span<const std::uint8_t> key) && { return std::move(gt(key)); }
  TermStreamerBuilder&& le(std::span<const std::uint8_t> key) && { return std::move(le(key)); }
  TermStreamerBuilder&& lt(std::span<const std::uint8_t> key) && { return std::move(lt(key)); }
  // Sets the lower bound directly.
  TermStreamerBuilder& lower(fst::KeyBound bound) {
    lower_ = std::move(bound);
    return *this;
  }
  // Sets the upper bound directly.
  TermStreamerBuilder& upper(fst::KeyBound bound) {
    upper_ = std::move(bound);
    return *this;
  }

  // The stream over the bounds; an error when the transducer's root is damaged.
  common::IoResult<TermStreamer<A>> into_stream() && {
    fst::FstStream<A> stream(dict_.fst(), std::move(lower_), std::move(upper_), std::move(automaton_));
    if (stream.error()) return std::unexpected(*stream.error());
    return TermStreamer<A>(std::move(stream), dict_.term_info_store());
  }

 private:
  TermDictionary dict_;
  A automaton_;
  fst::KeyBound lower_ = fst::KeyBound::unbounded();
  fst::KeyBound upper_ = fst::KeyBound::unbounded();
};

inline TermStreamerBuilder<fst::MatchAllAutomaton> TermDictionary::range() const {
  return TermStreamerBuilder<fst::MatchAllAutomaton>(*this, fst::MatchAllAutomaton{});
}

template <fst::Automaton A>
TermStreamerBuilder<A> TermDictionary::search(A automaton) const {
  return TermStreamerBuilder<A>(*this, std::move(automaton));
}

}  // namespace sarnix
