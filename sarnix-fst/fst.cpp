#include "sarnix-fst/fst.h"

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

}  // namespace

std::uint8_t common_index(std::uint8_t byte) { return kCommonIndex[byte]; }

common::IoResult<FstNode> FstNode::decode(std::span<const std::uint8_t> data,
                                          std::uint64_t version, std::uint64_t address) {
  FstNode node;
  node.data_ = data.data();
  node.len_ = data.size();
  node.address_ = address;
  if (address == 0) return node;  // the empty final node
  if (address >= data.size()) return std::unexpected(corrupted_node_error(address));
  auto bad = [&] { return std::unexpected(corrupted_node_error(address)); };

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
      return node;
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
      return node;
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
      const std::uint8_t* inputs = data.data() + node.top_ - n;
      bool unordered = false;
      for (unsigned j = 0; j + 1 < n; ++j) unordered |= inputs[j] <= inputs[j + 1];
      if (unordered) return bad();
      return node;
    }
  }
}

std::uint8_t FstNode::input(unsigned i) const {
  if (kind_ != NodeKind::MultiTransition) return single_input_;
  return data_[top_ - 1 - i];
}

FstTransition FstNode::transition(unsigned i) const {
  switch (kind_) {
    case NodeKind::SingleToPrevious:
      return {single_input_, 0, start_ - 1};
    case NodeKind::SingleTransition: {
      const std::uint64_t output = read_at(start_, osize_);
      const std::uint64_t delta = read_at(start_ + osize_, tsize_);
      return {single_input_, output, target_of(delta)};
    }
    case NodeKind::MultiTransition: {
      const std::uint64_t n = ntrans_;
      const std::uint8_t in = data_[top_ - 1 - i];
      const std::uint64_t delta = read_at(top_ - n - (i + 1) * std::uint64_t{tsize_}, tsize_);
      const std::uint64_t output = read_at(top_ - n - n * tsize_ - (i + 1) * std::uint64_t{osize_}, osize_);
      return {in, output, target_of(delta)};
    }
    case NodeKind::EmptyFinal:
      break;
  }
  return {};
}

std::optional<unsigned> FstNode::find_input(std::uint8_t byte) const {
  switch (kind_) {
    case NodeKind::EmptyFinal:
      return std::nullopt;
    case NodeKind::SingleToPrevious:
    case NodeKind::SingleTransition:
      if (single_input_ == byte) return 0u;
      return std::nullopt;
    case NodeKind::MultiTransition:
      break;
  }
  if (has_index_) {
    // The index is only a hint: a damaged entry may name another
    // transition, so the transition's own input decides.
    const unsigned k = data_[top_ + byte];
    if (k < ntrans_ && input(k) == byte) return k;
    return std::nullopt;
  }
  const std::uint8_t* inputs = data_ + top_ - ntrans_;
  for (unsigned j = 0; j < ntrans_; ++j) {
    if (inputs[j] == byte) return ntrans_ - 1 - j;
  }
  return std::nullopt;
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
  auto node = FstNode::decode(data, version_, root_);
  if (!node) return std::unexpected(node.error());
  std::uint64_t sum = 0;
  for (std::uint8_t b : key) {
    auto i = node->find_input(b);
    if (!i) return std::optional<std::uint64_t>();
    const FstTransition t = node->transition(*i);
    sum += t.output;
    node = FstNode::decode(data, version_, t.target);
    if (!node) return std::unexpected(node.error());
  }
  if (!node->is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(sum + node->final_output());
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
