#pragma once
// Writing a segment's inverted index: per field one section in each of the
// ".term", ".idx" and ".pos" composite files.
//
// Postings section of a field in ".idx":
//   u64 LE total number of tokens of the field
//   then the postings of each term in term order (TermInfo postings offsets
//   count from the first byte after the u64):
//     if n >= 128: VInt(skip length) + one skip entry per full block
//     n/128 full blocks: 128 docs packed in strict delta form from the last
//       doc of the previous block (0xFFFFFFFF before the first block), then,
//       with frequencies, the 128 frequencies minus one packed plainly
//     the n%128 tail docs: VInt(doc - previous doc) each (previous: the last
//       doc of the last full block, or 0), then, with frequencies, VInt(tf) each
//
// Skip entry per full block:
//   u32 LE last doc | u8 doc width + 0x40 (strict delta, tf minus one)
//   with frequencies:   u8 tf width
//   with positions too: u32 LE sum of the block's 128 frequencies
//   with frequencies:   u8 block-max norm id | u8 block-max tf (255 for >= 255)
// so 5, 8 or 12 bytes. The block-max pair (0, 0) means no maximum was
// computed (no field norms): it is not a bound, since a real tf is >= 1.
//
// Positions in ".pos": see position_serializer.h. The term dictionary in
// ".term" gets each term's key and TermInfo, then the dictionary type word.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix/core/error.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/positions/position_serializer.h"
#include "sarnix/postings/block_codec.h"
#include "sarnix/query/doc_set.h"
#include "sarnix/schema/schema.h"
#include "sarnix/termdict/term_dictionary.h"

namespace sarnix {

// The width byte's flag: strict delta documents, frequencies minus one.
inline constexpr uint8_t kStrictDeltaFlag = 0x40;

// The record option a field's postings are written with: the indexing
// option of text and JSON fields, "basic" for every other field.
RecordOption field_record_option(const FieldEntry& entry);

class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) noexcept;
  FieldSerializer& operator=(FieldSerializer&&) noexcept;
  ~FieldSerializer();

  // Opens a term. `term_key` is the dictionary key (the term bytes after their
  // 5-byte header) and must be greater than the previous one (else the term
  // dictionary's I/O error); `recorded_doc_freq` feeds the block-max weight;
  // frequencies are written when the field records them and `with_freqs`.
  // Fails with "Called new_term, while the previous term was not closed."
  // while a term is open, and with DataCorruption when frequencies are
  // written with field norms of fewer than `recorded_doc_freq` documents.
  Result<void> new_term(std::span<const uint8_t> term_key, uint32_t recorded_doc_freq, bool with_freqs);
  // Adds a document (increasing order) to the open term; `position_deltas`
  // holds `term_freq` deltas for a "position" field, none otherwise (another
  // count is a broken caller and stops the process).
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);
  // Writes the open term and records its TermInfo (nothing when none is open).
  Result<void> close_term();
  // Closes an open term, flushes positions and finishes the term dictionary.
  Result<void> close();

 private:
  friend class InvertedIndexSerializer;
  struct State;
  explicit FieldSerializer(std::unique_ptr<State> state);
  void write_block();
  std::unique_ptr<State> state_;
};

class InvertedIndexSerializer {
 public:
  // Writes over the segment's ".term", ".idx" and ".pos" handles.
  InvertedIndexSerializer(WriteHandle terms, WriteHandle postings, WriteHandle positions, SchemaPtr schema);
  InvertedIndexSerializer(InvertedIndexSerializer&&) noexcept;
  ~InvertedIndexSerializer();

  // Opens the field's three sections (a field once per segment), writes the
  // token count to the postings section and returns the field's serializer,
  // which must be closed before the next field is opened. `norms` (the
  // field's norm reader, if any) enables the block-max pairs.
  Result<FieldSerializer> new_field(Field field, uint64_t total_num_tokens, std::optional<FieldNormReader> norms);
  // Closes the three composite files.
  Result<void> close() &&;

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

}  // namespace sarnix
