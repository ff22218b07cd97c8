// Term dictionary section (little-endian):
//
//   transducer        F bytes: key -> TermOrdinal, 16-byte header and trailer
//   term-info store   S bytes (layout beside TermInfoStoreWriter)
//   u64 S
//   u32 format version (1)
//   u32 dictionary type (1)   -- only in ".term" files; readers strip it first

#include "sarnix/termdict/term_dictionary.h"

#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace {

using common::IoError;
using common::IoErrorKind;
using common::read_uint_le;
using common::append_uint_le;


}  // namespace

// The sink is kept by address inside the builder, so every later write in finish and
// finish_section goes to the same sink.
common::IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(common::ByteSink& sink) {
  auto fst = fst::FstBuilder::create(sink);
  if (!fst) return std::unexpected(fst::fst_error_to_io_error(fst.error()));
  return TermDictionaryBuilder(sink, std::move(*fst));
}

common::IoResult<void> TermDictionaryBuilder::insert_key(std::span<const std::uint8_t> key) {
  if (finished_) return std::unexpected(fst::used_after_finish_error());
  // The ordinal is advanced only after the transducer accepts the key, so a rejected key does not
  // use up an ordinal. TermOrdinal values therefore stay dense, running 0, 1, 2, … over the
  // accepted keys.
  if (auto r = fst_.insert(key, next_ordinal_); !r) {
    return std::unexpected(fst::fst_error_to_io_error(r.error()));
  }
  ++next_ordinal_;
  return {};
}

common::IoResult<void> TermDictionaryBuilder::finish() && {
  if (finished_) return std::unexpected(fst::used_after_finish_error());
  // The flag is set before anything is written, so a finish that fails partway also blocks any
  // later insert_key or finish.
  finished_ = true;
  if (auto r = std::move(fst_).finish(); !r) return std::unexpected(fst::fst_error_to_io_error(r.error()));
  // The transducer bytes are written first and the store right after them, so the reader finds the
  // store by counting store_len bytes back from the 12-byte trailer.
  auto store_len = store_.serialize(*sink_);
  if (!store_len) return std::unexpected(store_len.error());
  std::vector<std::uint8_t> trailer;
  append_uint_le(trailer, *store_len, 8);
  append_uint_le(trailer, kTermDictionaryVersion, 4);
  return sink_->write_all(trailer);
}

common::IoResult<void> TermDictionaryBuilder::finish_section() && {
  // finish sets finished_ but leaves sink_ in place, so the type word can still be appended. A
  // failed finish returns before the type word is written.
  if (auto r = std::move(*this).finish(); !r) return r;
  std::vector<std::uint8_t> type;
  append_uint_le(type, kTermDictionaryType, 4);
  return sink_->write_all(type);
}

common::IoResult<TermDictionary> TermDictionary::open(const common::FileSlice& slice) {
  const std::uint64_t n = slice.len();
  // The trailer is a u64 store length plus a u32 version. Anything shorter than 12 bytes cannot
  // hold it.
  if (n < 12) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData, "term dictionary section of " + std::to_string(n) +
                                      " bytes is shorter than its 12-byte trailer"));
  }
  // For example, a 1000-byte slice gives a 988-byte body and a 12-byte trailer.
  auto [body, trailer_slice] = slice.split_from_end(12);
  auto trailer = trailer_slice.read_bytes();
  if (!trailer) return std::unexpected(trailer.error());
  // This guards against a read that returned fewer bytes than the slice length, before the
  // fixed-offset reads below.
  if (trailer->len() < 12) return std::unexpected(common::fill_whole_buffer_error());
  const std::uint64_t store_len = read_uint_le(trailer->data(), 8);
  const std::uint32_t version = static_cast<std::uint32_t>(read_uint_le(trailer->data() + 8, 4));
  if (version != kTermDictionaryVersion) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::Other, "Unsuported fst version, expected " + std::to_string(kTermDictionaryVersion) +
                                ", found " + std::to_string(version)));
  }
  // This check keeps split_from_end within the body. With a 988-byte body and store_len 300, the
  // transducer gets the first 688 bytes and the store the last 300.
  if (store_len > body.len()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData, "term dictionary is corrupted: store length " + std::to_string(store_len) +
                                      " exceeds the " + std::to_string(body.len()) + " bytes before the trailer"));
  }
  auto [fst_slice, store_slice] = body.split_from_end(store_len);

  auto fst_bytes = fst_slice.read_bytes();
  if (!fst_bytes) return std::unexpected(fst_bytes.error());
  auto fst = fst::Fst::open(std::move(*fst_bytes));
  if (!fst) {
    return std::unexpected(IoError::with_message(IoErrorKind::InvalidData,
                                                 "Fst data is corrupted: Fst(" + fst.error().display() + ")"));
  }

  auto store_bytes = store_slice.read_bytes();
  if (!store_bytes) return std::unexpected(store_bytes.error());
  auto store = TermInfoStore::open(std::move(*store_bytes));
  if (!store) return std::unexpected(store.error());
  // Walks trust the transducer's key count to end on damaged nodes; the
  // store's count is bounded by its bytes, so the two must agree.
  if (fst->key_count() != store->num_terms()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData, "term dictionary is corrupted: the transducer counts " +
                                      std::to_string(fst->key_count()) + " keys, the term-info store " +
                                      std::to_string(store->num_terms()) + " terms"));
  }

  TermDictionary dict;
  dict.fst_ = std::move(*fst);
  dict.store_ = std::move(*store);
  return dict;
}

common::FileSlice TermDictionary::empty_file() {
  // A function-local static is initialised once, and that initialisation is thread-safe in C++.
  // Every call returns the same bytes.
  static const common::FileSlice empty = [] {
    common::VecSink sink;
    auto builder = TermDictionaryBuilder::create(sink);
    if (!builder) common::assertion_failed("Creating a TermDictionaryBuilder in a Vec<u8> should never fail");
    // Only finish is called, without the type word, so the result is in the form open expects.
    if (!std::move(*builder).finish()) common::assertion_failed("Writing in a Vec<u8> should never fail");
    return common::FileSlice::from_bytes(common::OwnedBytes::from_vector(sink.take()));
  }();
  return empty;
}

common::IoResult<std::optional<TermInfo>> TermDictionary::lookup(std::span<const std::uint8_t> key) const {
  auto ordinal = lookup_ordinal(key);
  if (!ordinal) return std::unexpected(ordinal.error());
  // An absent key is a value with no TermInfo, not an error. The store lookup runs only for a
  // found ordinal.
  if (!*ordinal) return std::optional<TermInfo>();
  auto info = term_info_of(**ordinal);
  if (!info) return std::unexpected(info.error());
  return std::optional<TermInfo>(*info);
}

}  // namespace sarnix
