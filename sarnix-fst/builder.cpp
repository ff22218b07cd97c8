// Transducer byte format (integers little-endian):
//
//   0        u64 version (2)
//   8        u64 type (0)
//   16 ...   nodes, each written after every node it points to
//   len-16   u64 key count
//   len-8    u64 root address
//
// A node's address is its last byte (the state byte S); the node is read
// backwards from there. Address 0 stands for the empty final node. Target
// deltas are relative to the node's lowest byte ("start"): target = start - d,
// d = 0 meaning address 0. "pack" is one byte: transition size << 4 | output size.
//
//   S >> 6 == 3  SingleToPrevious   [input if c == 0] S=0xC0|c
//                                   (output 0, target = the node written just before)
//   S >> 6 == 2  SingleTransition   [output: o bytes] [delta: t bytes] pack
//                                   [input if c == 0] S=0x80|c
//   S >> 6 <= 1  MultiTransition    [final output: o bytes, if final and o > 0]
//                                   [outputs n-1..0] [deltas n-1..0] [inputs n-1..0]
//                                   [256-byte index, if n > 32] pack
//                                   [count byte, if n is 0 or above 63; 256 as 1]
//                                   S = 0x40 if final | n if 1 <= n <= 63
//
// c is the input's position in the common-input table (0 when absent).

#include "sarnix-fst/builder.h"

#include <algorithm>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::fst {

namespace {

using common::assertion_failed;

void put_sized(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  if (!(pack_size(v) <= n && n <= 8)) {
    assertion_failed("assertion failed: pack_size(n as u64) <= nbytes && nbytes <= 8");
  }
  write_uint(out, v, n);
}

constexpr std::size_t kBuckets = 10'000;

std::uint64_t fnv1a(const PendingNode& node) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](std::uint64_t w) { h = (h ^ w) * 0x100000001b3ull; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const FstTransition& t : node.trans) {
    mix(t.input);
    mix(t.output);
    mix(t.target);
  }
  return h;
}

}  // namespace

UnfinishedNodes::UnfinishedNodes() {
  stack_.reserve(64);
  push_fresh();
}

UnfinishedNode& UnfinishedNodes::push_fresh() {
  if (len_ == stack_.size()) stack_.emplace_back();
  UnfinishedNode& entry = stack_[len_++];
  entry.node.is_final = false;
  entry.node.final_output = 0;
  entry.node.trans.clear();
  entry.last.reset();
  return entry;
}

void UnfinishedNodes::add_suffix(std::span<const std::uint8_t> bytes, std::uint64_t output) {
  if (bytes.empty()) return;
  if (top().last) assertion_failed("assertion failed: self.stack[last].last.is_none()");
  top().last = PendingTransition{bytes[0], output};
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    push_fresh().last = PendingTransition{bytes[i], 0};
  }
  push_fresh().node.is_final = true;
}

UnfinishedNode UnfinishedNodes::pop() {
  --len_;
  // Swap so the popped entry's transition storage is kept for reuse.
  UnfinishedNode out;
  out.node.is_final = stack_[len_].node.is_final;
  out.node.final_output = stack_[len_].node.final_output;
  out.node.trans.swap(stack_[len_].node.trans);
  out.last = stack_[len_].last;
  return out;
}

UnfinishedNode UnfinishedNodes::pop_root() {
  if (len_ != 1) assertion_failed("assertion failed: self.stack.len() == 1");
  if (stack_[0].last) assertion_failed("assertion failed: self.stack[0].last.is_none()");
  return pop();
}

NodeRegistry::NodeRegistry() : slots_(2 * kBuckets) {}

NodeRegistry::Lookup NodeRegistry::find(const PendingNode& node) {
  const std::size_t bucket = static_cast<std::size_t>(fnv1a(node) % kBuckets);
  const std::size_t first = 2 * bucket;
  const std::size_t second = first + 1;
  if (slots_[first].address != kNoAddress && slots_[first].node == node) {
    return {true, slots_[first].address, first};
  }
  if (slots_[second].address != kNoAddress && slots_[second].node == node) {
    std::swap(slots_[first], slots_[second]);
    return {true, slots_[first].address, first};
  }
  // Miss: the older entry is overwritten and becomes the most recent.
  slots_[second].node = node;
  slots_[second].address = kNoAddress;
  std::swap(slots_[first], slots_[second]);
  return {false, kNoAddress, first};
}

FstResult<FstBuilder> FstBuilder::create(common::ByteSink& sink) {
  FstBuilder builder(sink);
  std::vector<std::uint8_t> header;
  write_uint(header, kFstVersion, 8);
  write_uint(header, 0, 8);
  if (auto r = builder.write(header); !r) return std::unexpected(r.error());
  return builder;
}

FstResult<void> FstBuilder::write(std::span<const std::uint8_t> bytes) {
  auto r = sink_->write_all(bytes);
  if (!r) return std::unexpected(FstError(r.error()));
  written_ += bytes.size();
  return {};
}

FstResult<void> FstBuilder::insert(std::span<const std::uint8_t> key, std::uint64_t output) {
  if (finished_) return std::unexpected(used_after_finish_error());
  if (last_key_) {
    const auto& last = *last_key_;
    auto cmp = std::lexicographical_compare_three_way(key.begin(), key.end(), last.begin(), last.end());
    if (cmp == 0) {
      return std::unexpected(RawFstError::duplicate_key({key.begin(), key.end()}));
    }
    if (cmp < 0) {
      return std::unexpected(RawFstError::out_of_order_key(last, {key.begin(), key.end()}));
    }
    last_key_->assign(key.begin(), key.end());
  } else {
    last_key_.emplace(key.begin(), key.end());
  }

  if (key.empty()) {
    key_count_ = 1;
    unfinished_[0].node.is_final = true;
    unfinished_[0].node.final_output = output;
    return {};
  }

  std::size_t i = 0;
  std::uint64_t rest = output;
  while (i < key.size() && i < unfinished_.len()) {
    auto& last = unfinished_[i].last;
    if (!last || last->input != key[i]) break;
    const std::uint64_t p = last->output;
    const std::uint64_t c = std::min(p, rest);
    last->output = c;
    rest -= c;
    ++i;
    if (p > c) {
      // Push the part no longer shared one node down.
      const std::uint64_t diff = p - c;
      UnfinishedNode& child = unfinished_[i];
      if (child.node.is_final) child.node.final_output += diff;
      for (FstTransition& t : child.node.trans) t.output += diff;
      if (child.last) child.last->output += diff;
    }
  }
  if (i == key.size()) {
    if (rest != 0) assertion_failed("assertion failed: out.is_zero()");
    return {};
  }
  ++key_count_;
  if (auto r = compile_from(i); !r) return r;
  unfinished_.add_suffix(key.subspan(i), rest);
  return {};
}

FstResult<void> FstBuilder::compile_from(std::size_t depth) {
  std::uint64_t address = kNoAddress;
  while (unfinished_.len() > depth + 1) {
    UnfinishedNode entry = unfinished_.pop();
    if (address == kNoAddress) {
      if (entry.last) assertion_failed("assertion failed: unfinished.last.is_none()");
    } else if (entry.last) {
      entry.node.trans.push_back({entry.last->input, entry.last->output, address});
    }
    auto compiled = compile_node(entry.node);
    if (!compiled) return std::unexpected(compiled.error());
    address = *compiled;
    // Hand the transition storage back to the slot just vacated.
    entry.node.trans.clear();
    unfinished_[unfinished_.len()].node.trans.swap(entry.node.trans);
  }
  UnfinishedNode& top = unfinished_.top();
  if (top.last) {
    top.node.trans.push_back({top.last->input, top.last->output, address});
    top.last.reset();
  }
  return {};
}

FstResult<std::uint64_t> FstBuilder::compile_node(const PendingNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return std::uint64_t{0};
  const NodeRegistry::Lookup lookup = registry_.find(node);
  if (lookup.found) return lookup.address;
  if (node.trans.size() > 256) assertion_failed("assertion failed: node.trans.len() <= 256");

  const std::uint64_t start = written_;
  auto delta_of = [start](std::uint64_t target) { return target == 0 ? 0 : start - target; };
  std::vector<std::uint8_t>& out = scratch_;
  out.clear();
  const std::size_t n = node.trans.size();

  if (n == 1 && !node.is_final) {
    const FstTransition& t = node.trans[0];
    const std::uint8_t c = common_index(t.input);
    if (t.output == 0 && t.target == last_address_) {
      if (c == 0) out.push_back(t.input);
      out.push_back(static_cast<std::uint8_t>(0xC0 | c));
    } else {
      const unsigned osize = t.output == 0 ? 0 : pack_size(t.output);
      const std::uint64_t delta = delta_of(t.target);
      const unsigned tsize = pack_size(delta);
      if (osize > 0) put_sized(out, t.output, osize);
      put_sized(out, delta, tsize);
      out.push_back(static_cast<std::uint8_t>(tsize << 4 | osize));
      if (c == 0) out.push_back(t.input);
      out.push_back(static_cast<std::uint8_t>(0x80 | c));
    }
  } else {
    unsigned tsize = 0;
    bool any_output = node.is_final && node.final_output != 0;
    unsigned osize = node.is_final ? pack_size(node.final_output) : 0;
    for (const FstTransition& t : node.trans) {
      tsize = std::max(tsize, pack_size(delta_of(t.target)));
      osize = std::max(osize, pack_size(t.output));
      any_output = any_output || t.output != 0;
    }
    if (!any_output) osize = 0;
    if (node.is_final && osize > 0) put_sized(out, node.final_output, osize);
    if (osize > 0) {
      for (std::size_t i = n; i-- > 0;) put_sized(out, node.trans[i].output, osize);
    }
    for (std::size_t i = n; i-- > 0;) put_sized(out, delta_of(node.trans[i].target), tsize);
    for (std::size_t i = n; i-- > 0;) out.push_back(node.trans[i].input);
    if (n > 32) {
      const std::size_t index_at = out.size();
      out.resize(index_at + 256, 0xFF);
      for (std::size_t i = 0; i < n; ++i) {
        out[index_at + node.trans[i].input] = static_cast<std::uint8_t>(i);
      }
    }
    out.push_back(static_cast<std::uint8_t>(tsize << 4 | osize));
    const bool count_in_state = n >= 1 && n <= 63;
    if (!count_in_state) out.push_back(static_cast<std::uint8_t>(n == 256 ? 1 : n));
    out.push_back(static_cast<std::uint8_t>((node.is_final ? 0x40 : 0) | (count_in_state ? n : 0)));
  }

  if (auto r = write(out); !r) return std::unexpected(r.error());
  const std::uint64_t address = written_ - 1;
  last_address_ = address;
  registry_.set_address(lookup.slot, address);
  return address;
}

FstResult<void> FstBuilder::finish() && {
  // Finishing takes the root off the path, so nothing may follow it, not
  // even a retry after a failed write.
  if (finished_) return std::unexpected(used_after_finish_error());
  finished_ = true;
  if (auto r = compile_from(0); !r) return r;
  UnfinishedNode root = unfinished_.pop_root();
  auto address = compile_node(root.node);
  if (!address) return std::unexpected(address.error());
  std::vector<std::uint8_t> trailer;
  write_uint(trailer, key_count_, 8);
  write_uint(trailer, *address, 8);
  return write(trailer);
}

}  // namespace sarnix::fst
