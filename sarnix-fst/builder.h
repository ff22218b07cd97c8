#pragma once
// One-pass transducer writer: keys arrive in strictly increasing byte order;
// nodes are written as soon as no later key can change them, and equal nodes
// still held in a fixed cache are written once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix-fst/error.h"
#include "sarnix-fst/fst.h"

namespace sarnix::fst {

struct PendingNode {
  bool is_final = false;
  std::uint64_t final_output = 0;
  std::vector<FstTransition> trans;
  bool operator==(const PendingNode&) const = default;
};

struct PendingTransition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
};

struct UnfinishedNode {
  PendingNode node;
  std::optional<PendingTransition> last;
};

// The path of the last key inserted: entry 0 is the root.
class UnfinishedNodes {
 public:
  // A path holding only an empty root.
  UnfinishedNodes();
  // Number of entries, entry i (i < len()), and the deepest entry.
  std::size_t len() const { return len_; }
  UnfinishedNode& operator[](std::size_t i) { return stack_[i]; }
  UnfinishedNode& top() { return stack_[len_ - 1]; }
  // Extends the path by `bytes`; the new last node is final with output 0.
  void add_suffix(std::span<const std::uint8_t> bytes, std::uint64_t output);
  // Removes the top entry and gives it (moved out).
  UnfinishedNode pop();
  // The root, which must be the only entry and have no pending transition.
  UnfinishedNode pop_root();

 private:
  UnfinishedNode& push_fresh();
  std::vector<UnfinishedNode> stack_;
  std::size_t len_ = 0;
};

// Cache of written nodes: 10,000 buckets of 2 slots, most recent first.
class NodeRegistry {
 public:
  // All 20,000 slots, empty.
  NodeRegistry();
  struct Lookup {
    bool found = false;
    std::uint64_t address = kNoAddress;  // when found
    std::size_t slot = 0;                // when not found: where to record the address
  };
  // Finds an equal node, or claims a slot for it (evicting the bucket's older entry).
  Lookup find(const PendingNode& node);
  // Records where the node of a slot claimed by find was written.
  void set_address(std::size_t slot, std::uint64_t address) { slots_[slot].address = address; }

 private:
  struct Slot {
    PendingNode node;
    std::uint64_t address = kNoAddress;
  };
  std::vector<Slot> slots_;
};

class FstBuilder {
 public:
  // Writes the 16-byte header to `sink`, which must outlive the builder.
  static FstResult<FstBuilder> create(common::ByteSink& sink);

  // Adds one key with its output; keys must be strictly increasing. After
  // finish it only gives the "used after finish" error.
  FstResult<void> insert(std::span<const std::uint8_t> key, std::uint64_t output);
  // Writes the remaining nodes and the trailer (key count, root address).
  // It consumes the builder: any later call gives the "used after finish" error.
  FstResult<void> finish() &&;

  // Bytes written through this builder so far (also after finish).
  std::uint64_t bytes_written() const { return written_; }
  // Keys inserted so far.
  std::uint64_t key_count() const { return key_count_; }

 private:
  explicit FstBuilder(common::ByteSink& sink) : sink_(&sink) {}
  FstResult<void> write(std::span<const std::uint8_t> bytes);
  FstResult<void> compile_from(std::size_t depth);
  FstResult<std::uint64_t> compile_node(const PendingNode& node);

  common::ByteSink* sink_;
  std::uint64_t written_ = 0;
  UnfinishedNodes unfinished_;
  NodeRegistry registry_;
  std::optional<std::vector<std::uint8_t>> last_key_;
  std::uint64_t last_address_ = kNoAddress;
  std::uint64_t key_count_ = 0;
  std::vector<std::uint8_t> scratch_;
  bool finished_ = false;
};

}  // namespace sarnix::fst
