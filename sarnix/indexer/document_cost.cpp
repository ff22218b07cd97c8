#include "sarnix/indexer/document_cost.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sarnix/postings/postings_writer.h"

namespace sarnix {
namespace {

constexpr uint64_t kArenaLimitBytes = uint64_t{stacker::kMaxPages} * stacker::kPageSize;

// What one document may add to the arenas, at most.
struct DocumentCost {
  uint64_t tokens = 0;         // occurrences subscribed
  uint64_t key_bytes = 0;      // bytes of the keys of those occurrences
  uint64_t value_bytes = 0;    // bytes of every value (fast fields, store)
  uint64_t num_values = 0;
  uint64_t longest_value = 0;  // the longest text or byte string
  std::optional<std::string> unsupported;  // a JSON kind the walk cannot index
};

constexpr uint64_t kMaxKey = stacker::kMaxKeyLen;

void add_text_cost(uint64_t len, uint64_t key_prefix, DocumentCost& cost) {
  // Every token covers at least one byte of the text, and lower-casing may
  // grow a token's bytes, never past four times.
  cost.tokens += len;
  cost.key_bytes += len * key_prefix + std::min<uint64_t>(4 * len, len * kMaxKey);
  cost.longest_value = std::max(cost.longest_value, len);
}

void add_json_cost(const OwnedValue& value, DocumentCost& cost, uint64_t depth_path_bytes) {
  constexpr uint64_t kJsonKeyPrefix = 10;  // field, 'j', path id, type code
  switch (value.kind()) {
    case OwnedValue::Kind::Null: return;
    case OwnedValue::Kind::Object:
      for (const auto& [key, inner] : *value.as_object()) {
        cost.value_bytes += key.size();
        add_json_cost(inner, cost, depth_path_bytes + key.size() + 1);
      }
      return;
    case OwnedValue::Kind::Array:
      for (const OwnedValue& inner : *value.as_array()) add_json_cost(inner, cost, depth_path_bytes);
      return;
    case OwnedValue::Kind::String:
      add_text_cost(value.as_str()->size(), kJsonKeyPrefix, cost);
      cost.value_bytes += value.as_str()->size() + depth_path_bytes;
      ++cost.num_values;
      return;
    case OwnedValue::Kind::Facet:
    case OwnedValue::Kind::Bytes:
    case OwnedValue::Kind::IpAddr:
    case OwnedValue::Kind::PreTokStr:
      cost.unsupported = std::string(*json_unsupported_kind_message(value.kind()));
      return;
    default:
      cost.tokens += 1;
      cost.key_bytes += kJsonKeyPrefix + 8;
      cost.value_bytes += 8 + depth_path_bytes;
      ++cost.num_values;
      return;
  }
}

// Size of a value for the store and the fast fields (nested values summed).
uint64_t plain_value_bytes(const OwnedValue& value) {
  switch (value.kind()) {
    case OwnedValue::Kind::String: return value.as_str()->size();
    case OwnedValue::Kind::PreTokStr: {
      uint64_t n = value.as_pre_tokenized()->text.size();
      for (const Token& t : value.as_pre_tokenized()->tokens) n += t.text.size() + 40;
      return n;
    }
    case OwnedValue::Kind::Facet: return value.as_facet()->encoded().size();
    case OwnedValue::Kind::Bytes: return value.as_bytes()->size();
    case OwnedValue::Kind::Array: {
      uint64_t n = 0;
      for (const OwnedValue& v : *value.as_array()) n += plain_value_bytes(v) + 8;
      return n;
    }
    case OwnedValue::Kind::Object: {
      uint64_t n = 0;
      for (const auto& [k, v] : *value.as_object()) n += k.size() + plain_value_bytes(v) + 8;
      return n;
    }
    default: return 16;
  }
}

DocumentCost document_cost(const Schema& schema, std::span<const FieldValue> document) {
  DocumentCost cost;
  for (const auto& [field, value] : document) {
    if (field >= schema.num_fields()) continue;
    const FieldEntry& entry = schema.get_field_entry(field);
    cost.value_bytes += plain_value_bytes(value);
    ++cost.num_values;
    if (value.kind() == OwnedValue::Kind::String || value.kind() == OwnedValue::Kind::Bytes) {
      cost.longest_value = std::max(cost.longest_value, plain_value_bytes(value));
    }
    if (!entry.is_indexed()) continue;
    switch (entry.field_type.value_type()) {
      case ValueType::Str:
        if (const std::string* text = value.as_str()) {
          add_text_cost(text->size(), 5, cost);
        } else if (const PreTokenizedString* pre = value.as_pre_tokenized()) {
          cost.longest_value = std::max<uint64_t>(cost.longest_value, pre->text.size());
          for (const Token& t : pre->tokens) {
            cost.tokens += 1;
            cost.key_bytes += 5 + std::min<uint64_t>(t.text.size(), kMaxKey);
          }
        }
        break;
      case ValueType::Facet:
        if (const Facet* facet = value.as_facet()) {
          const std::string& path = facet->encoded();
          const uint64_t steps = static_cast<uint64_t>(std::count(path.begin(), path.end(), '\0')) + 2;
          cost.tokens += steps;
          cost.key_bytes += steps * (5 + std::min<uint64_t>(path.size(), kMaxKey));
        }
        break;
      case ValueType::Json:
        // Only an object is walked; any other value is refused by its kind
        // ("Expected a Json ...") when the document is indexed.
        if (value.as_object() != nullptr) add_json_cost(value, cost, 0);
        break;
      case ValueType::Bytes:
        cost.tokens += 1;
        cost.key_bytes += 5 + std::min<uint64_t>(plain_value_bytes(value), kMaxKey);
        break;
      default:
        cost.tokens += 1;
        cost.key_bytes += 5 + 16;
        break;
    }
  }
  return cost;
}

// A token of a field that records positions that could lie beyond
// kMaxTokenPosition, as the postings writer numbers them: each value of a
// field starts one position after the previous value's last token end, and
// a token covers its position_length positions (at least one). Only
// pre-tokenized text says where its tokens lie; a plain text of n bytes is
// counted as covering at most its first max(n, 1) positions (a token covers
// at least one byte, and the raw tokenizer gives an empty text one token),
// so a text alone never gets near the limit, and a text after a
// pre-tokenized value far out is caught whichever value comes first.
struct PositionBeyondLimit {
  Field field;
  uint64_t position;  // where the token (or the text) starts
  uint64_t length;    // positions it covers
  bool text;          // a plain text, whose tokens are only bounded
};

std::optional<PositionBeyondLimit> position_beyond_limit(const Schema& schema,
                                                         std::span<const FieldValue> document) {
  const bool pre_tokenized = std::ranges::any_of(document, [](const FieldValue& value) {
    return value.second.kind() == OwnedValue::Kind::PreTokStr;
  });
  if (!pre_tokenized) return std::nullopt;
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  // Whether positions [start, start + length) reach past the last one.
  auto beyond = [&](uint64_t start, uint64_t length) { return add(start, length - 1) > kMaxTokenPosition; };
  std::vector<std::pair<Field, uint64_t>> next_start;  // per field, where its next value starts
  for (const auto& [field, value] : document) {
    if (field >= schema.num_fields()) continue;
    const FieldEntry& entry = schema.get_field_entry(field);
    if (entry.field_type.value_type() != ValueType::Str || !entry.is_indexed() ||
        recorder_kind_for_field(entry) != RecorderKind::TfAndPosition) {
      continue;
    }
    const std::string* text = value.as_str();
    const PreTokenizedString* pre = value.as_pre_tokenized();
    if (!text && !pre) continue;
    auto found = std::ranges::find(next_start, field, &std::pair<Field, uint64_t>::first);
    if (found == next_start.end()) found = next_start.insert(found, {field, 0});
    const uint64_t base = found->second;
    uint64_t end = base;
    if (text) {
      const uint64_t covered = std::max<uint64_t>(text->size(), 1);
      if (beyond(base, covered)) return PositionBeyondLimit{field, base, covered, true};
      end = add(base, covered);
    } else {
      for (const Token& token : pre->tokens) {
        if (token.text.size() > kMaxTokenLen) continue;
        const uint64_t position = add(base, token.position);
        const uint64_t covered = std::max<uint64_t>(token.position_length, 1);
        if (beyond(position, covered)) return PositionBeyondLimit{field, position, covered, false};
        end = std::max(end, add(position, token.position_length));
      }
    }
    found->second = add(end, 1);
  }
  return std::nullopt;
}

// Pages an arena needs for `bytes` of allocations none larger than `largest`.
uint64_t pages_for(uint64_t bytes, uint64_t largest) {
  const uint64_t usable = stacker::kPageSize - std::min<uint64_t>(largest, stacker::kPageSize / 2);
  return bytes / usable + 2;
}

}  // namespace

Result<void> check_document_fits(const Schema& schema, std::span<const FieldValue> document,
                                 const IndexingRoom& room) {
  const DocumentCost cost = document_cost(schema, document);
  if (cost.unsupported) return std::unexpected(EngineError::invalid_argument(*cost.unsupported));
  auto refuse = [](std::string why) {
    return std::unexpected(EngineError::invalid_argument("Document too large to be indexed: " + std::move(why)));
  };
  if (cost.longest_value > std::numeric_limits<uint32_t>::max()) {
    return refuse("a value of " + std::to_string(cost.longest_value) + " bytes does not fit 32-bit offsets");
  }
  if (auto beyond = position_beyond_limit(schema, document)) {
    const std::string field = common::quote_debug(schema.get_field_entry(beyond->field).name);
    const std::string last = ", past the last position " + std::to_string(kMaxTokenPosition);
    if (beyond->text) {
      return refuse("field " + field + " has a text from position " + std::to_string(beyond->position) +
                    " whose tokens may lie" + last);
    }
    std::string token = "field " + field + " has a token at position " + std::to_string(beyond->position);
    if (beyond->length > 1) token += " covering " + std::to_string(beyond->length) + " positions";
    return refuse(token + last);
  }
  // Term map arena: one entry (length, key, recorder value) per new term.
  const uint64_t entries = cost.key_bytes + cost.tokens * (2 + 24);
  const uint64_t term_pages = room.term_map_pages + pages_for(entries, kMaxKey + 26);
  // Postings arena: at most 16 bytes per occurrence; a list's blocks hold at
  // most twice its bytes plus a link per block and a first block per term.
  const uint64_t list_bytes = room.postings_bytes + 16 * cost.tokens;
  const uint64_t terms = room.num_terms + cost.tokens;
  const uint64_t postings_pages = pages_for(2 * list_bytes + list_bytes / 2 + 16 * terms, 32768 + 4);
  // Fast fields: every value with its column bookkeeping, doubled for the
  // lists that hold them.
  const uint64_t fast_bytes = room.fast_field_bytes + 4 * cost.value_bytes + 64 * cost.num_values;
  if (term_pages > stacker::kMaxPages || postings_pages > stacker::kMaxPages ||
      fast_bytes + 64 * stacker::kPageSize > kArenaLimitBytes) {
    return refuse("it could need more indexing memory than the segment's arenas have left (" +
                  std::to_string(cost.tokens) + " tokens, " + std::to_string(cost.value_bytes) + " bytes)");
  }
  return {};
}

}  // namespace sarnix
