#include "sarnix-fst/fst.h"

#include <cstring>

#include "sarnix-fst/stream.h"

namespace sarnix::fst {

namespace {

constexpr std::array<std::uint8_t, 256> kCommonIndex = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kCommonInputs.size(); ++i) {
    table[static_cast<std::uint8_t>(kCommonInputs[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}();

// Whether bytes[0..n) strictly fall, without an early exit (the loop stays
// free of branches on the data): sixteen pairs at a time (GCC and Clang
// vector extensions, SSE2 on x86-64 and NEON on 64-bit Arm), then one by one.
// Wide nodes, the root first, are decoded on every lookup.
bool strictly_falling(const std::uint8_t* bytes, unsigned n) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  unsigned j = 0;
  Bytes16 rising{};
  for (; j + 16 < n; j += 16) {
    Bytes16 here;
    Bytes16 next;
    std::memcpy(&here, bytes + j, 16);
    std::memcpy(&next, bytes + j + 1, 16);
    rising |= reinterpret_cast<Bytes16>(here <= next);
  }
  bool unordered = false;
  for (unsigned k = 0; k < 16; ++k) unordered |= rising[k] != 0;
  for (; j + 1 < n; ++j) unordered |= bytes[j] <= bytes[j + 1];
  return !unordered;
}

}  // namespace

std::uint8_t common_index(std::uint8_t byte) { return kCommonIndex[byte]; }

common::IoResult<FstNode> FstNode::decode(std::span<const std::uint8_t> data,
                                          std::uint64_t version, std::uint64_t address) {
  FstNode node;
  if (!node.parse(data, version, address)) return std::unexpected(corrupted_node_error(address));
  return node;
}

bool FstNode::parse(std::span<const std::uint8_t> data, std::uint64_t version,
                    std::uint64_t address) {
  // Field by field: a whole new object copied in here would be read back
  // through partly overlapping stores, which stalls every step of a walk.
  FstNode& node = *this;
  node.data_ = data.data();
  node.len_ = data.size();
  node.address_ = address;
  node.start_ = 0;
  node.top_ = 0;
  node.final_output_ = 0;
  node.kind_ = NodeKind::EmptyFinal;
  node.ntrans_ = 0;
  node.sizes_ = 0;
  node.tsize_ = 0;
  node.osize_ = 0;
  node.single_input_ = 0;
  node.final_ = true;
  node.has_index_ = false;
  if (address == 0) return true;  // the empty final node
  if (address >= data.size()) return false;
  auto bad = [] { return false; };

  const std::uint8_t state = data[address];
  const std::uint8_t low = state & 0x3F;
  std::uint64_t pos = address;  // everything below `pos` is still unread
  switch (state >> 6) {
    case 3: {
      node.kind_ = NodeKind::SingleToPrevious;
      node.final_ = false;
      node.ntrans_ = 1;
      if (low == 0) {
        if (pos < 1) return bad();
        --pos;
        node.single_input_ = data[pos];
      } else {
        node.single_input_ = common_input(low);
      }
      node.start_ = pos;
      // The target is the node just below; there must be one.
      if (node.start_ < 1) return bad();
      return true;
    }
    case 2: {
      node.kind_ = NodeKind::SingleTransition;
      node.final_ = false;
      node.ntrans_ = 1;
      if (low == 0) {
        if (pos < 1) return bad();
        --pos;
        node.single_input_ = data[pos];
      } else {
        node.single_input_ = common_input(low);
      }
      if (pos < 1) return bad();
      --pos;
      node.sizes_ = data[pos];
      node.tsize_ = node.sizes_ >> 4;
      node.osize_ = node.sizes_ & 0x0F;
      if (node.tsize_ > 8 || node.osize_ > 8) return bad();
      const std::uint64_t below = std::uint64_t{node.tsize_} + node.osize_;
      if (pos < below) return bad();
      node.start_ = pos - below;
      return true;
    }
    default: {
      node.kind_ = NodeKind::MultiTransition;
      node.final_ = (state & 0x40) != 0;
      unsigned n = low;
      if (n == 0) {
        if (pos < 1) return bad();
        --pos;
        const std::uint8_t count = data[pos];
        n = count == 1 ? 256 : count;
      }
      if (pos < 1) return bad();
      --pos;
      node.sizes_ = data[pos];
      node.tsize_ = node.sizes_ >> 4;
      node.osize_ = node.sizes_ & 0x0F;
      if (node.tsize_ > 8 || node.osize_ > 8) return bad();
      node.ntrans_ = n;
      node.has_index_ = n > 32 && version >= 2;
      if (node.has_index_) {
        if (pos < 256) return bad();
        pos -= 256;
      }
      node.top_ = pos;
      const std::uint64_t below =
          std::uint64_t{n} * (1 + node.tsize_ + node.osize_) + (node.final_ ? node.osize_ : 0);
      if (pos < below) return bad();
      node.start_ = pos - below;
      if (node.final_ && node.osize_ > 0) {
        node.final_output_ = read_uint(data.data() + node.start_, node.osize_);
      }
      // Inputs lie below the index from transition n - 1 up to transition 0,
      // so they must fall strictly from the lowest byte up. Repeated or
      // unordered inputs would make streams repeat keys or yield them out of
      // order, which no writer does and no caller expects.
      // Checked without an early exit so that the loop stays branch-free.
      return strictly_falling(data.data() + node.top_ - n, n);
    }
  }
}

std::uint8_t FstNode::input(unsigned i) const {
  if (kind_ != NodeKind::MultiTransition) return single_input_;
  return data_[top_ - 1 - i];
}

FstTransition FstNode::transition(unsigned i) const {
  std::uint64_t output = 0;
  const std::uint64_t target = follow(i, output);
  return {input(i), output, target};
}

std::uint64_t FstNode::follow(unsigned i, std::uint64_t& sum) const {
  switch (kind_) {
    case NodeKind::SingleToPrevious:
      return start_ - 1;
    case NodeKind::SingleTransition:
      sum += read_at(start_, osize_);
      return target_of(read_at(start_ + osize_, tsize_));
    case NodeKind::MultiTransition: {
      const std::uint64_t n = ntrans_;
      sum += read_at(top_ - n - n * tsize_ - (i + 1) * std::uint64_t{osize_}, osize_);
      return target_of(read_at(top_ - n - (i + 1) * std::uint64_t{tsize_}, tsize_));
    }
    case NodeKind::EmptyFinal:
      break;
  }
  return 0;
}

int FstNode::find_index(std::uint8_t byte) const {
  switch (kind_) {
    case NodeKind::EmptyFinal:
      return -1;
    case NodeKind::SingleToPrevious:
    case NodeKind::SingleTransition:
      return single_input_ == byte ? 0 : -1;
    case NodeKind::MultiTransition:
      break;
  }
  if (has_index_) {
    // The index is only a hint: a damaged entry may name another
    // transition, so the transition's own input decides.
    const unsigned k = data_[top_ + byte];
    return k < ntrans_ && data_[top_ - 1 - k] == byte ? static_cast<int>(k) : -1;
  }
  const std::uint8_t* inputs = data_ + top_ - ntrans_;
  for (unsigned j = 0; j < ntrans_; ++j) {
    if (inputs[j] == byte) return static_cast<int>(ntrans_ - 1 - j);
  }
  return -1;
}

std::optional<unsigned> FstNode::find_input(std::uint8_t byte) const {
  const int k = find_index(byte);
  if (k < 0) return std::nullopt;
  return static_cast<unsigned>(k);
}

std::expected<Fst, RawFstError> Fst::open(common::OwnedBytes bytes) {
  const std::uint64_t len = bytes.len();
  if (len < 32) return std::unexpected(RawFstError::unknown_format());
  const std::uint8_t* p = bytes.data();
  const std::uint64_t version = common::load_u64_le(p);
  if (version != 1 && version != 2) {
    return std::unexpected(RawFstError::api_version(kFstVersion, version));
  }
  const std::uint64_t root = common::load_u64_le(p + len - 8);
  if (root == 0 && len != 32) return std::unexpected(RawFstError::unknown_format());
  Fst fst;
  fst.version_ = version;
  fst.type_ = common::load_u64_le(p + 8);
  fst.key_count_ = common::load_u64_le(p + len - 16);
  fst.root_ = root;
  fst.bytes_ = std::move(bytes);
  return fst;
}

common::IoResult<std::optional<std::uint64_t>> Fst::get(std::span<const std::uint8_t> key) const {
  const auto data = bytes_.as_span();
  // One node object reused along the walk: no result is built per step.
  FstNode node;
  if (!node.parse(data, version_, root_)) return std::unexpected(corrupted_node_error(root_));
  std::uint64_t sum = 0;
  for (std::uint8_t b : key) {
    const int i = node.find_index(b);
    if (i < 0) return std::optional<std::uint64_t>();
    const std::uint64_t target = node.follow(static_cast<unsigned>(i), sum);
    if (!node.parse(data, version_, target)) return std::unexpected(corrupted_node_error(target));
  }
  if (!node.is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(sum + node.final_output());
}

common::IoResult<FinalOutput> Fst::final_output_at(std::uint64_t version, std::uint64_t address,
                                                   std::span<const std::uint8_t> bytes) {
  auto node = FstNode::decode(bytes, version, address);
  if (!node) return std::unexpected(node.error());
  return FinalOutput{node->is_final(), node->final_output()};
}

common::IoResult<std::optional<std::uint64_t>> Fst::first_output_at_or_after(
    std::span<const std::uint8_t> probe) const {
  FstStream<MatchAllAutomaton> stream(*this, KeyBound::included(probe), KeyBound::unbounded(),
                                      MatchAllAutomaton{});
  auto item = stream.next();
  if (!item) {
    if (stream.error()) return std::unexpected(*stream.error());
    return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(item->output);
}

}  // namespace sarnix::fst
