/*
 * Tests the meta.json format. index_meta_to_text writes fixed pretty-printed JSON, and
 * index_meta_from_bytes reads it back field for field. On reading, missing optional parts take
 * their defaults and unknown keys are skipped. Every refusal becomes a DataCorruption error tied
 * to meta.json, quoting the JSON reader's message and position and the whole content. Segment
 * metas enter the caller's inventory only when the whole file reads. save_metas is checked against
 * a real directory and against a recording one for its order of sync, atomic write and sync, and
 * for stopping at the first failure.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index_meta.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Views the text's bytes without copying, so the span is valid only while the viewed string lives.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Three text fields, each indexed with fieldnorms and stored but not fast; kNewIndexText spells
// out exactly these options.
SchemaPtr app_schema() {
  SchemaBuilder builder;
  auto text = [](const char* tokenizer, RecordOption record) {
    return FieldType::text(TextOptions{TextFieldIndexing{record, true, tokenizer}, true, {}, false});
  };
  builder.add_field("kind", text("raw", RecordOption::Basic));
  builder.add_field("path", text("raw", RecordOption::Basic));
  builder.add_field("text", text("default", RecordOption::Position));
  return builder.build();
}

// Byte i is i*17, giving 0x00, 0x11 up to 15*17 = 255 = 0xff, so the id prints as
// 00112233-4455-6677-8899-aabbccddeeff, the text several tests compare against.
SegmentId counting_id() {
  std::array<uint8_t, 16> bytes{};
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  return SegmentId::from_bytes(bytes);
}

// The exact text for an IndexMeta with only app_schema set. Default settings print only
// compression and blocksize. An unset payload is omitted, and the text ends with a newline.
const char* const kNewIndexText = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
  "schema": [
    {
      "name": "kind",
      "type": "text",
      "options": {
        "indexing": {
          "record": "basic",
          "fieldnorms": true,
          "tokenizer": "raw"
        },
        "stored": true,
        "fast": false
      }
    },
    {
      "name": "path",
      "type": "text",
      "options": {
        "indexing": {
          "record": "basic",
          "fieldnorms": true,
          "tokenizer": "raw"
        },
        "stored": true,
        "fast": false
      }
    },
    {
      "name": "text",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "default"
        },
        "stored": true,
        "fast": false
      }
    }
  ],
  "opstamp": 0
}
)";

// The round trip must be byte-exact: the meta parsed from kNewIndexText prints back to the same
// text.
TEST(IndexMetaTest, NewIndexText) {
  IndexMeta meta;
  meta.schema = app_schema();
  EXPECT_EQ(index_meta_to_text(meta), kNewIndexText);

  SegmentMetaInventory inventory;
  auto back = index_meta_from_bytes(as_bytes(kNewIndexText), inventory);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back->schema, *meta.schema);
  EXPECT_EQ(index_meta_to_text(*back), kNewIndexText);
}

TEST(IndexMetaTest, FullMetaRoundTrip) {
  SegmentMetaInventory inventory;
  IndexMeta meta;
  // Every setting is moved off its default, so sort_by_field and
  // docstore_compress_dedicated_thread, which default output omits, are printed too.
  meta.index_settings.sort_by_field = IndexSortByField{"date", Order::Desc};
  meta.index_settings.docstore_compression = DocStoreCompression::None;
  meta.index_settings.docstore_compress_dedicated_thread = false;
  meta.index_settings.docstore_blocksize = 1000000;
  meta.segments.push_back(inventory.new_segment_meta(counting_id(), 12));
  // The largest u64 as the delete opstamp checks that it prints as a plain integer and parses back
  // without overflow.
  meta.segments.push_back(
      inventory.new_segment_meta(SegmentId::generate_random(), 3).with_delete_meta(2, 18446744073709551615ull));
  meta.schema = app_schema();
  meta.opstamp = 77;
  // An empty payload is kept apart from a missing one: it prints as "" and reads back as an
  // engaged optional holding "".
  meta.payload = "";
  const std::string text = index_meta_to_text(meta);
  EXPECT_NE(text.find(R"(
    "sort_by_field": {
      "field": "date",
      "order": "Desc"
    },
    "docstore_compression": "none",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 1000000
  },
  "segments": [
    {
      "segment_id": "00112233-4455-6677-8899-aabbccddeeff",
      "max_doc": 12,
      "deletes": null
    },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("deletes": {
        "num_deleted_docs": 2,
        "opstamp": 18446744073709551615
      })"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"opstamp\": 77,\n  \"payload\": \"\"\n}\n")) << text;

  // Reading into a second inventory shows that each segment read is registered there: two segments
  // give two entries.
  SegmentMetaInventory other;
  auto back = index_meta_from_bytes(as_bytes(text), other);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->index_settings, meta.index_settings);
  ASSERT_EQ(back->segments.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back->segments[k].id(), meta.segments[k].id());
    EXPECT_EQ(back->segments[k].max_doc(), meta.segments[k].max_doc());
    EXPECT_EQ(back->segments[k].deletes(), meta.segments[k].deletes());
    // Segments read back from text never keep their temp store.
    EXPECT_FALSE(back->segments[k].keeps_temp_store());
  }
  EXPECT_EQ(back->opstamp, 77u);
  EXPECT_EQ(back->payload, std::optional<std::string>(""));
  EXPECT_EQ(other.all().size(), 2u);
  EXPECT_EQ(index_meta_to_text(*back), text);
}

TEST(IndexMetaTest, MinimalFileTakesDefaults) {
  SegmentMetaInventory inventory;
  // Accepted input: a hyphenless uppercase id, keys in another order, unknown keys at both levels,
  // a null payload and trailing whitespace. With index_settings absent, the defaults apply.
  auto meta = index_meta_from_bytes(
      as_bytes(R"({"segments": [{"max_doc": 1, "segment_id": "00112233445566778899AABBCCDDEEFF", "x": 1}],
                   "schema": [], "opstamp": 0, "payload": null, "unknown": {"a": [1]}} )"
               "\n\t\r "),
      inventory);
  ASSERT_TRUE(meta) << meta.error().display();
  EXPECT_EQ(meta->index_settings, IndexSettings{});
  EXPECT_EQ(meta->index_settings.docstore_blocksize, 16384u);
  EXPECT_TRUE(meta->index_settings.docstore_compress_dedicated_thread);
  EXPECT_EQ(meta->schema->num_fields(), 0u);
  EXPECT_FALSE(meta->payload);
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_EQ(meta->segments[0].id(), counting_id());
  EXPECT_FALSE(meta->segments[0].deletes());
  // Written back, the id takes the lowercase hyphenated form, the unknown keys are gone and the
  // null payload is omitted.
  EXPECT_EQ(index_meta_to_text(*meta), R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [
    {
      "segment_id": "00112233-4455-6677-8899-aabbccddeeff",
      "max_doc": 1,
      "deletes": null
    }
  ],
  "schema": [],
  "opstamp": 0
}
)");
}

TEST(IndexMetaTest, SegmentIdText) {
  const SegmentId id = counting_id();
  const std::string text = segment_id_hyphenated(id);
  EXPECT_EQ(text, "00112233-4455-6677-8899-aabbccddeeff");
  // The hyphens fall after 8 hex digits and then after groups of 4: 8, 8+1+4 = 13, 18 and 23,
  // leaving 12 digits at the end.
  for (size_t hyphen : {8, 13, 18, 23}) EXPECT_EQ(text[hyphen], '-');
  EXPECT_EQ(parse_segment_id_text(text), id);
  // Parsing accepts either case and also the bare 32-digit form without hyphens.
  EXPECT_EQ(parse_segment_id_text("00112233-4455-6677-8899-AABBCCDDEEFF"), id);
  EXPECT_EQ(parse_segment_id_text("00112233445566778899aabbccddeeff"), id);
  // Refused: empty text, one digit short, an underscore for a hyphen, a hyphen moved one place
  // left, a non-hex digit, and braces around an otherwise valid id.
  for (std::string_view bad : {"", "00112233-4455-6677-8899-aabbccddeef", "00112233-4455-6677-8899_aabbccddeeff",
                               "0011223-34455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeefg",
                               "{00112233-4455-6677-8899-aabbccddeeff}"}) {
    EXPECT_FALSE(parse_segment_id_text(bad)) << bad;
  }
}

// Checks that the error is DataCorruption tied to meta.json and returns its comment. Without
// corruption details it returns an empty string, which then fails the caller's comparison.
std::string comment_of(const EngineError& error) {
  EXPECT_EQ(error.kind(), EngineErrorKind::DataCorruption);
  const DataCorruption* corruption = error.data_corruption();
  if (corruption == nullptr) return "";
  EXPECT_EQ(corruption->filepath, std::optional<fs::path>("meta.json"));
  return corruption->comment;
}

TEST(IndexMetaTest, Refusals) {
  struct Case {
    std::string text;
    std::string error;  // the reader's debug form
  };
  // Columns are where the reader stopped. The first text is 30 characters long, so the missing
  // opstamp is reported at column 30, its closing brace; empty input is reported at column 0.
  const Case cases[] = {
      {R"({"segments": [], "schema": []})", R"(Error("missing field `opstamp`", line: 1, column: 30))"},
      {R"({"schema": [], "opstamp": 0})", R"(Error("missing field `segments`", line: 1, column: 28))"},
      {R"({"segments": [], "opstamp": 0})", R"(Error("missing field `schema`", line: 1, column: 30))"},
      {R"({"segments": [], "schema": [], "opstamp": 0} x)", R"(Error("trailing characters", line: 1, column: 46))"},
      {R"({"segments": [], "schema": [], "opstamp": 0}})", R"(Error("trailing characters", line: 1, column: 45))"},
      {R"({"segments": [], "schema": [], "opstamp": -1})",
       R"(Error("invalid value: integer `-1`, expected u64", line: 1, column: 44))"},
      {R"({"index_settings": {"docstore_compression": "zstd"}, "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("unsupported variant `zstd`, please enable Sarnix's `zstd-compression` feature", line: 1, column: 50))"},
      {R"({"index_settings": {"docstore_compression": "LZ4"}, "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("unknown variant `LZ4`, expected `none` or `lz4`", line: 1, column: 49))"},
      {R"({"index_settings": {"sort_by_field": {"field": "a"}}, "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("missing field `order`", line: 1, column: 51))"},
      {R"({"index_settings": {"sort_by_field": {"field": "a", "order": "asc"}}, "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("unknown variant `asc`, expected `Asc` or `Desc`", line: 1, column: 66))"},
      {R"({"index_settings": null, "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("invalid type: null, expected struct IndexSettings", line: 1, column: 23))"},
      {R"({"segments": [{"segment_id": "nope", "max_doc": 1}], "schema": [], "opstamp": 0})",
       R"(Error("invalid value: string \"nope\", expected a formatted UUID string", line: 1, column: 35))"},
      {R"({"segments": [{"segment_id": "00112233-4455-6677-8899-aabbccddeeff"}], "schema": [], "opstamp": 0})",
       R"(Error("missing field `max_doc`", line: 1, column: 68))"},
      {R"({"segments": [{"segment_id": "00112233-4455-6677-8899-aabbccddeeff", "max_doc": 1, "deletes": {"opstamp": 1}}], "schema": [], "opstamp": 0})",
       R"(Error("missing field `num_deleted_docs`", line: 1, column: 108))"},
      {R"({"segments": [], "segments": [], "schema": [], "opstamp": 0})",
       R"(Error("duplicate field `segments`", line: 1, column: 27))"},
      {R"({"segments": 1, "schema": [], "opstamp": 0})",
       R"(Error("invalid type: integer `1`, expected a sequence", line: 1, column: 14))"},
      // The first fault in text order wins: a wrong type before a syntax
      // error, the syntax error before a fault that lies after it.
      {R"({"opstamp":"x","segments":[1,,2],"schema":[]})",
       R"(Error("invalid type: string \"x\", expected u64", line: 1, column: 14))"},
      {R"({"opstamp":0,"segments":[1,,2],"schema":"x"})",
       R"(Error("invalid type: integer `1`, expected struct InnerSegmentMeta", line: 1, column: 26))"},
      {R"({"opstamp":0 "segments":"x","schema":[]})", R"(Error("expected `,` or `}`", line: 1, column: 14))"},
      {R"({"segments": [], "schema": [{"name": "a", "type": "string", "options": {}}], "opstamp": 0})",
       R"(Error("unknown variant `string`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, `json_object`, `ip_addr`", line: 1, column: 74))"},
      {"", R"(Error("EOF while parsing a value", line: 1, column: 0))"},
      {"[]", R"(Error("invalid length 0, expected struct UntrackedIndexMeta with 5 elements", line: 1, column: 2))"},
      {"5", R"(Error("invalid type: integer `5`, expected struct UntrackedIndexMeta", line: 1, column: 1))"},
  };
  // A fresh inventory for each case lets the last check see only what that one failed read
  // registered.
  for (const Case& c : cases) {
    SegmentMetaInventory inventory;
    auto meta = index_meta_from_bytes(as_bytes(c.text), inventory);
    ASSERT_FALSE(meta) << c.text;
    // The comment wraps the reader's message in a fixed prefix and appends the whole input in
    // quoted debug form.
    EXPECT_EQ(comment_of(meta.error()),
              "Meta file cannot be deserialized. " + c.error + ". Content: " + common::debug_quote(c.text))
        << c.text;
    EXPECT_TRUE(inventory.all().empty()) << c.text;
  }
}

TEST(IndexMetaTest, ErrorTextQuotesTheWholeFile) {
  SegmentMetaInventory inventory;
  auto meta = index_meta_from_bytes(as_bytes("{\n  \"segments\": [],\n  \"schema\": []\n}\n"), inventory);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().display(),
            "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file cannot be deserialized. "
            "Error(\"missing field `opstamp`\", line: 4, column: 1). Content: "
            "\"{\\n  \\\"segments\\\": [],\\n  \\\"schema\\\": []\\n}\\n\".'");
}

TEST(IndexMetaTest, NonUtf8IsRefused) {
  SegmentMetaInventory inventory;
  // The byte 0xff never occurs in UTF-8, so the check fails with a comment that carries no reader
  // position.
  const std::string text = "{\"segments\": [], \"schema\": [], \"opstamp\": 0, \"payload\": \"\xff\"}";
  auto meta = index_meta_from_bytes(as_bytes(text), inventory);
  ASSERT_FALSE(meta);
  EXPECT_EQ(comment_of(meta.error()), "Meta file does not contain valid utf8 file.");
}

// Segments are registered only when the whole file reads.
TEST(IndexMetaTest, NothingIsRegisteredOnFailure) {
  SegmentMetaInventory inventory;
  // The segment entry is valid and comes before the bad schema value, yet it is not registered
  // because the whole read fails.
  auto meta = index_meta_from_bytes(
      as_bytes(R"({"segments": [{"segment_id": "00112233445566778899aabbccddeeff", "max_doc": 1}], "schema": 5, "opstamp": 0})"),
      inventory);
  ASSERT_FALSE(meta);
  EXPECT_TRUE(inventory.all().empty());
}

// Every cut and random byte change of a valid file reads or fails cleanly.
TEST(IndexMetaTest, CorruptionSweep) {
  // The source text includes delete meta, a schema and a payload, so cuts and changed bytes reach
  // every part of the format.
  SegmentMetaInventory source;
  IndexMeta meta;
  meta.segments.push_back(source.new_segment_meta(counting_id(), 5).with_delete_meta(1, 9));
  meta.schema = app_schema();
  meta.payload = "p";
  const std::string text = index_meta_to_text(meta);
  std::mt19937_64 rng(99);
  // Each prefix is tried, from empty to one byte short. Dropping only the final newline still
  // reads, so only failed reads are checked, for an empty inventory.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SegmentMetaInventory inventory;
    auto read = index_meta_from_bytes(as_bytes(std::string_view(text).substr(0, cut)), inventory);
    if (!read) {
      EXPECT_TRUE(inventory.all().empty());
    }
  }
  // The fixed seed makes every run apply the same 2000 single-byte changes. A change can still
  // leave valid text, so success is allowed.
  for (int round = 0; round < 2000; ++round) {
    std::string changed = text;
    changed[rng() % changed.size()] = static_cast<char>(rng());
    SegmentMetaInventory inventory;
    auto read = index_meta_from_bytes(as_bytes(changed), inventory);
    if (!read) {
      EXPECT_TRUE(inventory.all().empty());
    }
  }
}

// Opens the TempDir's folder as an mmap directory under a ManagedDirectory, which load_metas and
// save_metas work through.
ManagedDirectory managed(const TempDir& dir) {
  auto mmap = MmapDirectory::open(dir.path);
  EXPECT_TRUE(mmap);
  auto wrapped = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(wrapped);
  return std::move(*wrapped);
}

TEST(IndexMetaTest, SaveAndLoadThroughTheDirectory) {
  TempDir dir;
  ManagedDirectory directory = managed(dir);

  SegmentMetaInventory inventory;
  // An empty folder gives OpenReadError with kind FileDoesNotExist, not a corruption error.
  auto missing = load_metas(directory, inventory);
  ASSERT_FALSE(missing);
  ASSERT_EQ(missing.error().kind(), EngineErrorKind::OpenReadError);
  EXPECT_EQ(missing.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);

  IndexMeta meta;
  meta.schema = app_schema();
  ASSERT_TRUE(save_metas(meta, directory));
  // The bytes on disk are exactly index_meta_to_text's output, and the directory now tracks
  // meta.json among its managed paths.
  std::ifstream file(dir.path / "meta.json", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, kNewIndexText);
  EXPECT_TRUE(directory.managed_paths().contains("meta.json"));

  meta.opstamp = 5;
  // The second save replaces the file. Rereading into a fresh inventory gives the new opstamp and
  // the one added segment.
  meta.segments.push_back(inventory.new_segment_meta(counting_id(), 2));
  ASSERT_TRUE(save_metas(meta, directory));
  SegmentMetaInventory reread;
  auto loaded = load_metas(directory, reread);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->opstamp, 5u);
  ASSERT_EQ(loaded->segments.size(), 1u);
  EXPECT_EQ(loaded->segments[0].id(), counting_id());
  // The atomic write leaves no temporary file behind in the folder.
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

// A directory that records the calls save_metas makes and can fail them.
class RecordingDirectory final : public Directory {
 public:
  // fail_sync_call is the position in calls at which a sync fails (-1 means never). fail_write
  // makes atomic_write fail with ENOSPC after recording the call.
  explicit RecordingDirectory(std::vector<std::string>& calls, int fail_sync_call = -1, bool fail_write = false)
      : calls_(calls), fail_sync_call_(fail_sync_call), fail_write_(fail_write) {}
  // A clone refers to the same calls vector, since calls_ is a reference, so its calls land where
  // the test reads them.
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<RecordingDirectory>(*this); }
  std::string debug() const override { return "RecordingDirectory"; }
  // Every read, delete, open_write and lock call fails, and save_metas still succeeds, so it uses
  // only atomic_write and sync_directory.
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const fs::path& path) const override {
    return std::unexpected(OpenReadError::file_does_not_exist(path));
  }
  std::expected<common::FileSlice, OpenReadError> open_read(const fs::path& path) const override {
    return std::unexpected(OpenReadError::file_does_not_exist(path));
  }
  std::expected<void, DeleteFileError> delete_file(const fs::path& path) const override {
    return std::unexpected(DeleteFileError::file_does_not_exist(path));
  }
  std::expected<bool, OpenReadError> exists(const fs::path&) const override { return false; }
  std::expected<WriteHandle, OpenWriteError> open_write(const fs::path& path) override {
    return std::unexpected(OpenWriteError::file_already_exists(path));
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const fs::path& path) const override {
    return std::unexpected(OpenReadError::file_does_not_exist(path));
  }
  common::IoResult<void> atomic_write(const fs::path& path, std::span<const uint8_t>) override {
    calls_.push_back("write " + path.string());
    if (fail_write_) return std::unexpected(common::IoError::from_os(ENOSPC));
    return {};
  }
  common::IoResult<void> sync_directory() const override {
    // The sync's position is the number of calls before it: 0 is the first sync and 2 the one
    // after the write.
    const int index = static_cast<int>(calls_.size());
    calls_.push_back("sync");
    if (index == fail_sync_call_) return std::unexpected(common::IoError::from_os(EIO));
    return {};
  }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock&) const override {
    return std::unexpected(LockError::lock_busy());
  }
  WatchHandle watch(WatchCallback) override { return WatchHandle(); }

 private:
  std::vector<std::string>& calls_;
  int fail_sync_call_;
  bool fail_write_;
};

TEST(IndexMetaTest, SaveSyncsAroundTheAtomicWrite) {
  IndexMeta meta;
  meta.schema = app_schema();
  {
    std::vector<std::string> calls;
    RecordingDirectory directory(calls);
    ASSERT_TRUE(save_metas(meta, directory));
    // On success the calls are a sync, the atomic write of meta.json, then a second sync.
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", "write meta.json", "sync"}));
  }
  {
    // A failed first sync writes nothing.
    std::vector<std::string> calls;
    RecordingDirectory directory(calls, 0);
    auto saved = save_metas(meta, directory);
    ASSERT_FALSE(saved);
    // The OS error from the failed sync comes back with the IoError kind.
    EXPECT_EQ(saved.error().kind(), EngineErrorKind::IoError);
    EXPECT_EQ(calls, (std::vector<std::string>{"sync"}));
  }
  {
    std::vector<std::string> calls;
    // A failed write stops the save at once: the calls end with the write, with no second sync.
    RecordingDirectory directory(calls, -1, true);
    auto saved = save_metas(meta, directory);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), EngineErrorKind::IoError);
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", "write meta.json"}));
  }
  {
    // The sync after the rename is not optional either.
    std::vector<std::string> calls;
    // Position 2 is the sync after a successful write, and its failure still fails the whole save.
    RecordingDirectory directory(calls, 2);
    EXPECT_FALSE(save_metas(meta, directory));
  }
}

}  // namespace
}  // namespace sarnix
