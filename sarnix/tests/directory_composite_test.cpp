/*
 * Tests the composite file that packs several sections, keyed by field number and index, into one
 * file. A CompositeFileWriter streams each section's bytes in turn, and close appends a table of
 * keys and offsets followed by the table's length. CompositeFile::open parses that table from a
 * FileSlice and hands out each section as a sub-slice of the data before the table. The tests pin
 * down the exact bytes, key lookups, duplicate keys, and errors rather than crashes on damaged or
 * truncated input. They also check the abort when a key is started twice.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sarnix/directory/composite_file.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::read_file;

// A view over the text's bytes without copying, valid only while the text lives.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads the whole slice into a string. A failed read is reported as a test failure.
std::string text_of(const common::FileSlice& slice) {
  auto bytes = slice.read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

// Copies the bytes, so the slice owns them and does not depend on the caller's string.
common::FileSlice slice_of(std::string_view bytes) {
  return common::FileSlice::from_bytes(common::OwnedBytes::copy_of(bytes));
}

// Writes a composite file through a plain directory (no footer) and returns its bytes.
template <class Fill>
std::string composite_bytes(Fill fill) {
  // A plain MmapDirectory adds no footer, so the returned bytes are exactly what the writer
  // produced. The folder is removed on return, after the file was read.
  TempDir dir;
  auto directory = MmapDirectory::open(dir.path);
  EXPECT_TRUE(directory.has_value());
  auto handle = directory->open_write("composite");
  EXPECT_TRUE(handle.has_value());
  CompositeFileWriter writer(std::move(*handle));
  fill(writer);
  // close consumes the writer and writes the table. Without it, the table and length are never
  // written.
  EXPECT_TRUE(std::move(writer).close().has_value());
  return read_file(dir.path / "composite");
}

TEST(CompositeFile, WriterWithoutSectionsGivesTheBareTable) {
  const std::string bytes = composite_bytes([](CompositeFileWriter&) {});
  // With no sections, the file is only the empty table and its length.
  EXPECT_EQ(bytes, std::string("\x80\x01\x00\x00\x00", 5));
  auto opened = CompositeFile::open(slice_of(bytes));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->num_sections(), 0u);
  EXPECT_TRUE(opened->data().is_empty());
  EXPECT_FALSE(opened->section(0).has_value());
}

TEST(CompositeFile, TwoSectionsGiveTheirTableAndRanges) {
  const std::string bytes = composite_bytes([](CompositeFileWriter& writer) {
    ASSERT_TRUE(writer.for_field(2).write_all(bytes_of("hello")).has_value());
    // for_field(7) with no bytes written still records a key, with an empty range.
    writer.for_field(7);  // an empty section
  });
  // The expected bytes fix the table layout exactly, so a change in key or offset encoding shows
  // up here.
  const std::string table("\x82" "\x80" "\x02\x00\x00\x00" "\x80" "\x85" "\x07\x00\x00\x00" "\x80", 13);
  EXPECT_EQ(bytes, "hello" + table + std::string("\x0d\x00\x00\x00", 4));

  auto opened = CompositeFile::open(slice_of(bytes));
  ASSERT_TRUE(opened.has_value());
  auto field2 = opened->section(2);
  ASSERT_TRUE(field2.has_value());
  EXPECT_EQ(text_of(*field2), "hello");
  auto field7 = opened->section(7);
  ASSERT_TRUE(field7.has_value());
  EXPECT_TRUE(field7->is_empty());
  // The empty section starts at 5, where the five bytes of "hello" end.
  EXPECT_EQ(field7->start(), 5u);
  EXPECT_FALSE(opened->section(3).has_value());
  // Keys are field and index pairs, and section(2) looks up index 0, so index 1 of field 2 is
  // absent.
  EXPECT_FALSE(opened->section(2, 1).has_value());
}

// Through a ManagedDirectory the file gets a footer. open_read strips it, so open_shared parses
// only the composite bytes and returns them behind a pointer.
TEST(CompositeFile, SectionIndexesAndOneShotSectionsThroughAManagedFile) {
  TempDir dir;
  auto mmap = MmapDirectory::open(dir.path);
  ASSERT_TRUE(mmap.has_value());
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  ASSERT_TRUE(managed.has_value());
  auto handle = managed->open_write("seg.fieldnorm");
  ASSERT_TRUE(handle.has_value());
  CompositeFileWriter writer(std::move(*handle));
  ASSERT_TRUE(writer.write_section(0, bytes_of("norms0")).has_value());
  // write_section pushes the bytes all the way to the file at once.
  EXPECT_EQ(read_file(dir.path / "seg.fieldnorm"), "norms0");
  ASSERT_TRUE(writer.start_section(1, 0).write_all(bytes_of("a")).has_value());
  // A section larger than the writer's buffer checks that a flush in the middle of a section keeps
  // its offsets right.
  const std::string big(10000, 'b');  // larger than the write buffer
  ASSERT_TRUE(writer.start_section(1, 1).write_all(bytes_of(big)).has_value());
  ASSERT_TRUE(std::move(writer).close().has_value());

  auto payload = managed->open_read("seg.fieldnorm");  // footer verified and removed
  ASSERT_TRUE(payload.has_value());
  auto opened = CompositeFile::open_shared(*payload);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text_of(*(*opened)->section(0)), "norms0");
  EXPECT_EQ(text_of(*(*opened)->section(1, 0)), "a");
  EXPECT_EQ(text_of(*(*opened)->section(1, 1)), big);
}

// Both sections claim key (1, 0), so the table maps one key twice.
TEST(CompositeFile, ADuplicateKeyKeepsItsLaterEntry) {
  // Sections "ab" (field 1) and "cd" (field 1 again): the later range wins.
  const std::string table("\x82" "\x80" "\x01\x00\x00\x00" "\x80" "\x82" "\x01\x00\x00\x00" "\x80", 13);
  const std::string bytes = "abcd" + table + std::string("\x0d\x00\x00\x00", 4);
  auto opened = CompositeFile::open(slice_of(bytes));
  ASSERT_TRUE(opened.has_value());
  // Sections are counted by distinct key, so two entries give 1, and the later range "cd" is kept.
  EXPECT_EQ(opened->num_sections(), 1u);
  EXPECT_EQ(text_of(*opened->section(1)), "cd");
}

TEST(CompositeFile, DamagedTablesGiveErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::string bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Each case must fail with the given kind and a message starting with the given text. An empty
  // text accepts any message.
  const Case cases[] = {
      {"three bytes", "abc", IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"index byte missing", std::string("\x81\x80\x02\x00\x00\x00" "\x06\x00\x00\x00", 10), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"field cut short", std::string("\x81\x80\x02\x00" "\x04\x00\x00\x00", 8), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"table longer than the file", std::string("\x80" "\xff\x00\x00\x00", 5), IoErrorKind::InvalidData,
       "Composite file corrupted: table length 255"},
      {"offset beyond the sections", std::string("ab" "\x81\x85\x02\x00\x00\x00\x80" "\x07\x00\x00\x00", 13),
       IoErrorKind::InvalidData, "Composite file corrupted: section offset"},
      {"VInt longer than ten bytes", std::string(11, '\x00') + std::string("\x0b\x00\x00\x00", 4),
       IoErrorKind::InvalidData, ""},
  };
  for (const auto& c : cases) {
    auto opened = CompositeFile::open(slice_of(c.bytes));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
    EXPECT_TRUE(opened.error().message().starts_with(c.message)) << c.name << ": " << opened.error().message();
  }
  // open_shared reports the same failure wrapped as an EngineError of kind IoError.
  auto shared = CompositeFile::open_shared(slice_of("abc"));
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error().kind(), EngineErrorKind::IoError);
}

// Tries every prefix of a valid file and every byte XORed with three masks. Opening may fail, but
// any section it yields must lie inside the data and be readable.
TEST(CompositeFile, EveryTruncationAndByteFlipGivesSectionsInsideTheFile) {
  const std::string good = composite_bytes([](CompositeFileWriter& writer) {
    ASSERT_TRUE(writer.for_field(0).write_all(bytes_of("first")).has_value());
    ASSERT_TRUE(writer.for_field(3).write_all(bytes_of("second")).has_value());
    ASSERT_TRUE(writer.start_section(3, 300).write_all(bytes_of("third")).has_value());
  });
  auto check = [](const std::string& bytes) {
    auto opened = CompositeFile::open(slice_of(bytes));
    if (!opened) return;
    // The three keys the writer above created, including the non-zero index 300.
    for (auto [field, idx] : {std::pair<uint32_t, uint64_t>{0, 0}, {3, 0}, {3, 300}}) {
      if (auto section = opened->section(field, idx)) {
        EXPECT_LE(section->end(), opened->data().end());
        EXPECT_TRUE(section->read_bytes().has_value());
      }
    }
  };
  for (size_t cut = 0; cut <= good.size(); ++cut) check(good.substr(0, cut));
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      check(flipped);
    }
  }
}

// for_field(1) starts key (1, 0), so start_section(1, 0) repeats it and trips the writer's
// assertion. The pattern escapes the parentheses because EXPECT_DEATH takes a regular expression.
TEST(CompositeFileDeathTest, StartingAKeyTwiceIsABrokenInvariant) {
  TempDir dir;  // made and removed outside the dying child
  EXPECT_DEATH(
      {
        auto directory = MmapDirectory::open(dir.path);
        auto handle = directory->open_write("c");
        CompositeFileWriter writer(std::move(*handle));
        writer.for_field(1);
        writer.start_section(1, 0);
      },
      "assertion failed: !self.offsets.iter\\(\\).any");
}

}  // namespace
}  // namespace sarnix
