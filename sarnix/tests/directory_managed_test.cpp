/*
 * Tests two duties of ManagedDirectory: the footer it appends to each file it writes and checks on
 * read, and the list of managed files it keeps in .managed.json for garbage collection. A file is
 * written with open_write and finished with terminate. The footer is a JSON text with the version
 * and the payload's CRC, followed by that text's length and a magic number. open_read checks these
 * from the end of the file and returns the payload alone. The list is saved by atomic write, and
 * garbage_collect deletes listed files that its callback does not report as living. The helpers
 * build footered bytes by hand so damaged files can be crafted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sarnix/directory/garbage_collect_files.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "support/call_log_directory.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using test_support::read_file;

// A view over the text's bytes without copying, valid only while the text lives.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes v as four bytes, lowest byte first. For example, 258 gives the bytes 2, 1, 0, 0.
std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// A footered file: payload, footer text, its length, the magic.
std::string footered(std::string_view payload, std::string_view footer_text, uint32_t magic = 1337) {
  // The default magic 1337 is the one open_read accepts: the same layout with 1338 is refused as a
  // magic mismatch.
  return std::string(payload) + std::string(footer_text) + le32(static_cast<uint32_t>(footer_text.size())) +
         le32(magic);
}

// Builds the footer text with library version 0.22.1 and keys in the order the writer emits them,
// so it can be compared byte for byte. With format 6 and CRC 0 it is 77 bytes long.
std::string footer_text(uint32_t format, uint32_t crc = 0) {
  return "{\"version\":{\"major\":0,\"minor\":22,\"patch\":1,\"index_format_version\":" + std::to_string(format) +
         "},\"crc\":" + std::to_string(crc) + "}";
}

// Wrapping reads any existing .managed.json, so files already in the folder affect the managed
// set.
ManagedDirectory wrap_dir(const fs::path& path) {
  auto mmap = MmapDirectory::open(path);
  EXPECT_TRUE(mmap.has_value());
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  EXPECT_TRUE(managed.has_value()) << (managed ? "" : managed.error().display());
  return std::move(*managed);
}

// terminate finishes the file, and only then does the footer get written. The name comes back as a
// string.
std::string write_managed(ManagedDirectory& directory, const fs::path& name, std::string_view payload) {
  auto handle = directory.open_write(name);
  EXPECT_TRUE(handle.has_value());
  EXPECT_TRUE(handle->write_all(bytes_of(payload)).has_value());
  EXPECT_TRUE(handle->terminate().has_value());
  return name.string();
}

// The file size is 96 bytes: 3 payload bytes, the 85-byte footer text, and two 4-byte words for
// its length and the magic.
TEST(Footer, PayloadAbcGetsTheExactFooterBytes) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "seg.idx", "abc");

  const std::string file = read_file(dir.path / "seg.idx");
  const std::string text = "{\"version\":{\"major\":0,\"minor\":22,\"patch\":1,\"index_format_version\":6},\"crc\":891568578}";
  ASSERT_EQ(text.size(), 85u);
  EXPECT_EQ(file.size(), 96u);
  EXPECT_EQ(file, "abc" + text + std::string("\x55\x00\x00\x00\x39\x05\x00\x00", 8));

  // Reading back strips the whole footer and leaves the three payload bytes.
  auto payload = directory.open_read("seg.idx");
  ASSERT_TRUE(payload.has_value());
  auto bytes = payload->read_bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len()), "abc");
}

// An empty payload still gets a full footer, with CRC 0: 77 text bytes plus 8 trailing bytes, and
// an empty slice on read.
TEST(Footer, EmptyPayloadHasA77ByteFooterWithCrcZero) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "empty.pos", "");
  const std::string file = read_file(dir.path / "empty.pos");
  EXPECT_EQ(file, footered("", footer_text(6, 0)));
  EXPECT_EQ(footer_text(6, 0).size(), 77u);
  auto payload = directory.open_read("empty.pos");
  ASSERT_TRUE(payload.has_value());
  EXPECT_TRUE(payload->is_empty());
}

// A 20000-byte payload with one odd byte at 12345 makes the CRC depend on every chunk the writer
// flushed, not only the last.
TEST(Footer, PayloadsLargerThanTheBufferAreCountedInTheCrc) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  std::string big(20000, 'z');
  big[12345] = 'q';
  write_managed(directory, "big.store", big);
  auto payload = directory.open_read("big.store");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->len(), big.size());
  const std::string file = read_file(dir.path / "big.store");
  // stoul reads the digits right after "crc": and stops at the closing brace.
  const uint32_t crc = static_cast<uint32_t>(std::stoul(file.substr(file.find("\"crc\":") + 6)));
  // The CRC of the whole payload, computed independently of the writer.
  uint32_t reference = 0xFFFFFFFFu;
  for (unsigned char c : big) {
    reference ^= c;
    for (int k = 0; k < 8; ++k) reference = (reference >> 1) ^ (0xEDB88320u & (0u - (reference & 1u)));
  }
  EXPECT_EQ(crc, ~reference);
}

struct BadFile {
  const char* name;
  std::string content;
  IoErrorKind kind;
  std::string message;
};

// The cases follow the order of the reader's checks: at least 4 bytes, at least 8, the magic, the
// footer length bound, the footer within the file, then the JSON. Each failure comes back as an
// OpenReadError of the IoError kind, carrying the path and the IO error.
TEST(Footer, DamagedFilesGiveTheirErrorsInCheckOrder) {
  const std::string good_text = footer_text(6);
  // In "length beyond the file", the reported 108 is the footer length 100 plus the 8 trailing
  // bytes, against a file of 10 bytes.
  const BadFile cases[] = {
      {"three bytes", "abc", IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"five bytes", "abcde", IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 8 bytes (len=5)."},
      {"bad magic", footered("abc", good_text, 1338), IoErrorKind::InvalidData,
       "Footer magic byte mismatch. File corrupted or index was created using old an sarnix version which is not "
       "supported anymore. Please use sarnix 0.15 or above to recreate the index."},
      // The length test comes after the magic test.
      {"footer len 50001", "x" + le32(50001) + le32(1337), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created "
       "with a different & old version of sarnix."},
      {"length beyond the file", "xy" + le32(100) + le32(1337), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {"footer text cut short", footered("", "{\"version\":"), IoErrorKind::UnexpectedEof, ""},
      {"footer text not JSON", footered("", "[nope]"), IoErrorKind::InvalidData, ""},
      {"missing crc", footered("", "{\"version\":{\"major\":0,\"minor\":22,\"patch\":1,\"index_format_version\":6}}"),
       IoErrorKind::InvalidData, "missing field `crc`"},
  };
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  for (const auto& c : cases) {
    // Written directly, past the managed directory, so open_read sees the raw damaged bytes.
    write_file(dir.path / c.name, c.content);
    auto opened = directory.open_read(c.name);
    ASSERT_FALSE(opened.has_value()) << c.name;
    ASSERT_EQ(opened.error().kind, OpenReadError::Kind::IoError) << c.name;
    EXPECT_EQ(opened.error().path, fs::path(c.name));
    EXPECT_EQ(opened.error().io_error->kind(), c.kind) << c.name;
    EXPECT_TRUE(opened.error().io_error->message().starts_with(c.message))
        << c.name << ": " << opened.error().io_error->message();
  }
}

// Only formats 4 to 6 open. Format 3 and format 7 give IncompatibleIndex, with both the index's
// version and current_version() attached.
TEST(Footer, IndexFormatVersionsFourToSixOpenOthersAreIncompatible) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  for (uint32_t format : {3u, 4u, 5u, 6u, 7u}) {
    const std::string name = "v" + std::to_string(format);
    write_file(dir.path / name, footered("data", footer_text(format)));
    auto opened = directory.open_read(name);
    if (format >= 4 && format <= 6) {
      ASSERT_TRUE(opened.has_value()) << format;
      EXPECT_EQ(opened->len(), 4u);
    } else {
      ASSERT_FALSE(opened.has_value()) << format;
      EXPECT_EQ(opened.error().kind, OpenReadError::Kind::IncompatibleIndex);
      ASSERT_TRUE(opened.error().incompatibility.has_value());
      EXPECT_EQ(opened.error().incompatibility->index_version.index_format_version, format);
      EXPECT_EQ(opened.error().incompatibility->library_version, current_version());
    }
  }
}

// Footer::from_json takes the object form with keys in any order and unknown keys ignored. It also
// takes the array form [version, crc], with the version itself as [major, minor, patch, format] in
// either form.
TEST(Footer, ReaderAcceptsAnyKeyOrderUnknownKeysAndTheArrayForm) {
  const std::string texts[] = {
      "{\"crc\":7,\"extra\":[1,2],\"version\":{\"index_format_version\":5,\"patch\":0,\"minor\":1,\"major\":0}}",
      "[[0,1,0,5],7]",
      "{\"version\":[0,1,0,5],\"crc\":7}",
  };
  for (const auto& text : texts) {
    auto footer = Footer::from_json(text);
    ASSERT_TRUE(footer.has_value()) << text << ": " << footer.error().display();
    EXPECT_EQ(footer->crc, 7u);
    EXPECT_EQ(footer->version, (Version{0, 1, 0, 5}));
  }
  // A repeated key is an error, not a last-one-wins choice.
  auto repeated = Footer::from_json("{\"crc\":1,\"crc\":2,\"version\":[0,1,0,5]}");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().description(), "duplicate field `crc`");
  // An array missing the CRC is refused because it has too few elements.
  auto short_array = Footer::from_json("[[0,1,0,5]]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().description().find("struct Footer with 2 elements"), std::string::npos);
}

// Changing a payload byte leaves the stored CRC stale, yet open_read still returns the three
// bytes.
TEST(Footer, AlteredPayloadStillOpensBecauseTheCrcIsNotChecked) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "f", "abc");
  std::string file = read_file(dir.path / "f");
  file[1] = 'X';
  write_file(dir.path / "f", file);
  auto opened = directory.open_read("f");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->len(), 3u);
}

// Tries every strict prefix of a good file and every byte XORed with 0xA5. A read that succeeds
// must never return more bytes than the damaged file holds.
TEST(Footer, EveryTruncationAndByteFlipGivesAValueNeverACrash) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "good", "payload");
  const std::string good = read_file(dir.path / "good");
  for (size_t cut = 0; cut < good.size(); ++cut) {
    write_file(dir.path / "cut", good.substr(0, cut));
    auto opened = directory.open_read("cut");
    if (opened) {
      EXPECT_LE(opened->len(), cut);
    }
  }
  for (size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
    write_file(dir.path / "flip", flipped);
    auto opened = directory.open_read("flip");
    if (opened) {
      EXPECT_LE(opened->len(), flipped.size());
    }
  }
}

// Without a list, wrapping starts with nothing managed. A list that is a JSON object instead of an
// array fails the wrap as DataCorruption.
TEST(ManagedDirectory, WrapStartsEmptyWithoutAListAndRefusesAnObject) {
  TempDir dir;
  EXPECT_TRUE(wrap_dir(dir.path).managed_paths().empty());

  write_file(dir.path / ".managed.json", "{\"a\":1}");
  auto mmap = MmapDirectory::open(dir.path);
  ASSERT_TRUE(mmap.has_value());
  auto managed = ManagedDirectory::wrap(mmap->box_clone());
  ASSERT_FALSE(managed.has_value());
  EXPECT_EQ(managed.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_TRUE(managed.error().display().starts_with(
      "Data corrupted: 'Data corruption (in file `\".managed.json\"`): Managed file cannot be deserialized: "))
      << managed.error().display();
}

// Each entry here names something outside the folder's own top level: a path climbing out through
// the parent, an absolute path, a file in a subfolder, an empty name, "..", and ".". Every one
// must fail the wrap, and neither file may be touched.
TEST(ManagedDirectory, EntriesOutsideTheFolderAreCorruptionAndNothingIsDeleted) {
  TempDir outside("sarnix-outside-XXXXXX");
  write_file(outside.path / "victim", "keep");
  TempDir dir;
  fs::create_directory(dir.path / "a");
  write_file(dir.path / "a" / "b", "keep");
  // The first entry is relative to dir: it goes up one level and then into the other temporary
  // folder.
  const std::string entries[] = {
      "../" + fs::relative(outside.path / "victim", dir.path.parent_path()).string(),
      (outside.path / "victim").string(),
      "a/b",
      "",
      "..",
      ".",
  };
  for (const auto& entry : entries) {
    write_file(dir.path / ".managed.json", "[\"" + entry + "\"]\n");
    auto mmap = MmapDirectory::open(dir.path);
    ASSERT_TRUE(mmap.has_value());
    auto managed = ManagedDirectory::wrap(mmap->box_clone());
    ASSERT_FALSE(managed.has_value()) << entry;
    EXPECT_EQ(managed.error().kind(), EngineErrorKind::DataCorruption) << entry;
  }
  EXPECT_EQ(read_file(outside.path / "victim"), "keep");
  EXPECT_EQ(read_file(dir.path / "a" / "b"), "keep");
}

// Names starting with a dot are dropped from the list on wrap, so the lock and the list file
// itself are never managed.
TEST(ManagedDirectory, DotNamesInTheListAreNeverManagedOrDeleted) {
  TempDir dir;
  write_file(dir.path / "old.idx", "x");
  write_file(dir.path / ".managed.json", "[\".sarnix-writer.lock\",\".managed.json\",\"old.idx\"]\n");
  ManagedDirectory directory = wrap_dir(dir.path);
  EXPECT_EQ(directory.managed_paths(), std::set<fs::path>{"old.idx"});
  auto writer_lock = directory.acquire_lock(index_writer_lock());
  ASSERT_TRUE(writer_lock.has_value());

  // The empty living set makes old.idx dead. The held writer lock is left in place, and the list
  // is saved empty.
  auto report = directory.garbage_collect([] { return std::set<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->deleted, std::vector<fs::path>{"old.idx"});
  EXPECT_TRUE(fs::exists(dir.path / ".sarnix-writer.lock"));
  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[]\n");
  // The held lock still keeps a second writer out.
  auto second = directory.acquire_lock(index_writer_lock());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);
}

// Names made with open_write and atomic_write are registered, but a dot name written with
// atomic_write is not. The list is saved sorted, one JSON array with a trailing newline.
TEST(ManagedDirectory, RegistersCreatedFilesButNeverDotNames) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "b.idx", "x");
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")).has_value());
  ASSERT_TRUE(directory.atomic_write(".hidden", bytes_of("{}")).has_value());
  write_managed(directory, "a.pos", "y");

  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[\"a.pos\",\"b.idx\",\"meta.json\"]\n");
  EXPECT_EQ(read_file(dir.path / "meta.json"), "{}");  // atomic writes get no footer

  // A second wrap reads the same set back.
  EXPECT_EQ(wrap_dir(dir.path).managed_paths(), (std::set<fs::path>{"a.pos", "b.idx", "meta.json"}));
  // The debug text shows the folder's canonical path and the managed set in sorted order.
  EXPECT_EQ(directory.debug(), "ManagedDirectory { directory: MmapDirectory(\"" + fs::canonical(dir.path).string() +
                                   "\"), meta_informations: MetaInformation { managed_paths: {\"a.pos\", "
                                   "\"b.idx\", \"meta.json\"} } }");
}

// A name inside a subfolder is refused as an IoError, before any file is made or any name
// registered.
TEST(ManagedDirectory, NamesWithFoldersAreRefused) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  fs::create_directory(dir.path / "sub");
  auto handle = directory.open_write("sub/file");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, OpenWriteError::Kind::IoError);
  EXPECT_FALSE(fs::exists(dir.path / "sub" / "file"));
  EXPECT_TRUE(directory.managed_paths().empty());
}

// An existing file that was not managed stays unmanaged after a refused open_write. An already
// managed name gets the same FileAlreadyExists but stays managed, so collection can still delete
// it.
TEST(ManagedDirectory, ExistingFileIsNotTakenOverButAManagedOneStaysManaged) {
  TempDir dir;
  write_file(dir.path / "foreign", "not ours");
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "ours", "x");

  auto foreign = directory.open_write("foreign");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  auto ours = directory.open_write("ours");
  ASSERT_FALSE(ours.has_value());
  EXPECT_EQ(ours.error().kind, OpenWriteError::Kind::FileAlreadyExists);

  EXPECT_EQ(directory.managed_paths(), std::set<fs::path>{"ours"});
  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[\"ours\"]\n");
  // So garbage collection never deletes the foreign file.
  auto report = directory.garbage_collect([] { return std::set<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(read_file(dir.path / "foreign"), "not ours");
  EXPECT_FALSE(fs::exists(dir.path / "ours"));
}

// How many times the managed list was written.
size_t list_writes(const test_support::CallLog& log) {
  return static_cast<size_t>(std::ranges::count(log.events(), std::string("atomic_write .managed.json")));
}

// reserve_managed lists all names in one save and skips the dot name. Writing the reserved files
// later causes no further save.
TEST(ManagedDirectory, ReservationListsEveryFileInOneSaveBeforeAnyIsCreated) {
  TempDir dir;
  auto log = std::make_shared<test_support::CallLog>();
  ManagedDirectory directory = test_support::logged_managed_folder(dir.path, log);
  const std::vector<fs::path> names = {"s.store", "s.fast", "s.term", ".s.tmp"};
  ASSERT_TRUE(directory.reserve_managed(names).has_value());
  EXPECT_EQ(list_writes(*log), 1u);
  // Durable before any of the files exists, so a crash leaves none that
  // garbage collection does not know.
  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[\"s.fast\",\"s.store\",\"s.term\"]\n");
  for (const char* name : {"s.store", "s.fast", "s.term"}) write_managed(directory, name, "x");
  EXPECT_EQ(list_writes(*log), 1u);
  // A name outside the folder reserves nothing.
  auto refused = directory.reserve_managed(std::vector<fs::path>{"t.store", "sub/t.fast"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), common::IoErrorKind::InvalidInput);
  EXPECT_EQ(directory.managed_paths(), (std::set<fs::path>{"s.fast", "s.store", "s.term"}));
}

// Reserving puts all three names in the set, including the foreign one. After the refused opens,
// the saved list drops "foreign" but keeps "ours" and the never-created "new".
TEST(ManagedDirectory, ReservedNameOfAnExistingFileIsNotTakenOverButAManagedOneStaysManaged) {
  TempDir dir;
  write_file(dir.path / "foreign", "not ours");
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "ours", "x");
  ASSERT_TRUE(directory.reserve_managed(std::vector<fs::path>{"foreign", "ours", "new"}).has_value());
  EXPECT_EQ(directory.managed_paths(), (std::set<fs::path>{"foreign", "new", "ours"}));

  for (const char* name : {"foreign", "ours"}) {
    auto handle = directory.open_write(name);
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  }
  // "new" was never created: still listed, and collected as already gone.
  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[\"new\",\"ours\"]\n");
  // Collection counts the never-created "new" as deleted along with "ours", and leaves the foreign
  // file alone.
  auto report = directory.garbage_collect([] { return std::set<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(std::set<fs::path>(report->deleted.begin(), report->deleted.end()), (std::set<fs::path>{"new", "ours"}));
  EXPECT_EQ(read_file(dir.path / "foreign"), "not ours");
}

// Files from open_write_unsynced are not synced when finished. sync_unsynced syncs only the names
// still pending, and each only once. Synced files and unknown names are ignored. Collecting a
// pending file drops it from the pending set.
TEST(ManagedDirectory, UnsyncedFilesAreSyncedOnceWhenAskedAndForgottenWhenCollected) {
  TempDir dir;
  auto log = std::make_shared<test_support::CallLog>();
  ManagedDirectory directory = test_support::logged_managed_folder(dir.path, log);
  for (const char* name : {"a", "b", "dead"}) {
    auto handle = directory.open_write_unsynced(name);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->write_all(bytes_of("payload")).has_value());
    ASSERT_TRUE(handle->terminate().has_value());
  }
  write_managed(directory, "synced", "x");
  // Finished files keep their footer and read back like any other.
  auto slice = directory.open_read("a");
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(slice->len(), 7u);

  // Takes the name after the 10-character "sync_file " prefix of each sync event in the log.
  auto syncs = [&] {
    std::vector<std::string> out;
    for (const std::string& event : log->events()) {
      if (event.starts_with("sync_file ")) out.push_back(event.substr(10));
    }
    return out;
  };
  EXPECT_TRUE(syncs().empty());
  ASSERT_TRUE(directory.sync_unsynced(std::vector<fs::path>{"a", "synced", "never-written"}).has_value());
  EXPECT_EQ(syncs(), std::vector<std::string>{"a"});
  ASSERT_TRUE(directory.sync_unsynced(std::vector<fs::path>{"a", "b"}).has_value());
  EXPECT_EQ(syncs(), (std::vector<std::string>{"a", "b"}));

  // "dead" is not in the living set, so it is deleted. The later request to sync it finds nothing
  // pending.
  ASSERT_TRUE(directory.garbage_collect([] { return std::set<fs::path>{"a", "b", "synced"}; }).has_value());
  ASSERT_TRUE(directory.sync_unsynced(std::vector<fs::path>{"dead"}).has_value());
  EXPECT_EQ(syncs(), (std::vector<std::string>{"a", "b"}));
}

// Deletes "dead" and counts "gone", removed by hand beforehand, as deleted too. It leaves the
// unmanaged file alone and saves the list with only "live". The meta lock file remains afterwards.
TEST(ManagedDirectory, GarbageCollectionDeletesOnlyManagedFilesNoLongerLiving) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "live", "1");
  write_managed(directory, "dead", "2");
  write_managed(directory, "gone", "3");
  write_file(dir.path / "unmanaged", "4");
  fs::remove(dir.path / "gone");  // removed by hand: counts as deleted

  auto report = directory.garbage_collect([] { return std::set<fs::path>{"live"}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(std::set<fs::path>(report->deleted.begin(), report->deleted.end()), (std::set<fs::path>{"dead", "gone"}));
  EXPECT_TRUE(report->failed.empty());
  EXPECT_TRUE(fs::exists(dir.path / "live"));
  EXPECT_FALSE(fs::exists(dir.path / "dead"));
  EXPECT_TRUE(fs::exists(dir.path / "unmanaged"));
  EXPECT_EQ(read_file(dir.path / ".managed.json"), "[\"live\"]\n");
  EXPECT_TRUE(fs::exists(dir.path / ".sarnix-meta.lock"));
}

// With nothing to delete, the list is not saved again. The inode check shows the file was not
// replaced by an atomic write.
TEST(ManagedDirectory, GarbageCollectionWithNothingToDeleteLeavesTheListUntouched) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "live", "1");
  struct stat before, after;
  ASSERT_EQ(::stat((dir.path / ".managed.json").c_str(), &before), 0);
  auto report = directory.garbage_collect([] { return std::set<fs::path>{"live"}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->deleted.empty());
  ASSERT_EQ(::stat((dir.path / ".managed.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic write would have made a new file
}

// A folder in place of the file makes the deletion fail. The name is reported under failed and
// stays managed for a later attempt.
TEST(ManagedDirectory, FailedDeletionIsReportedAndStaysManaged) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "stuck", "1");
  fs::remove(dir.path / "stuck");
  fs::create_directory(dir.path / "stuck");  // unlink of a folder fails
  auto report = directory.garbage_collect([] { return std::set<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->failed, std::vector<fs::path>{"stuck"});
  EXPECT_EQ(directory.managed_paths(), std::set<fs::path>{"stuck"});
}

// With the meta lock path made a symlink, taking the lock fails. Collection then returns
// LockFailure before calling the callback and deletes nothing.
TEST(ManagedDirectory, GarbageCollectionFailsWhenTheMetaLockCannotBeTaken) {
  TempDir dir;
  write_file(dir.path / "elsewhere", "");
  fs::create_symlink(dir.path / "elsewhere", dir.path / ".sarnix-meta.lock");
  ManagedDirectory directory = wrap_dir(dir.path);
  write_managed(directory, "dead", "1");
  bool asked = false;
  auto report = directory.garbage_collect([&] {
    asked = true;
    return std::set<fs::path>{};
  });
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), EngineErrorKind::LockFailure);
  EXPECT_FALSE(asked);  // living files are asked for only under both locks
  EXPECT_TRUE(fs::exists(dir.path / "dead"));
}

// Copies and box_clone share one managed set, so a file written through the copy is managed in the
// original too.
TEST(ManagedDirectory, CopiesShareTheManagedSet) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  ManagedDirectory copy = directory;
  write_managed(copy, "from-copy", "1");
  EXPECT_EQ(directory.managed_paths(), std::set<fs::path>{"from-copy"});
  auto boxed = directory.box_clone();
  EXPECT_EQ(boxed->debug(), directory.debug());
}

// garbage_collect_files takes the living files from the inventory's segment metas, and always
// keeps meta.json.
TEST(GarbageCollectFiles, KeepsTheFilesOfLivingSegmentsAndMetaJson) {
  TempDir dir;
  ManagedDirectory directory = wrap_dir(dir.path);
  SegmentMetaInventory inventory;
  SegmentMeta living = inventory.new_segment_meta(SegmentId::generate_random(), 3);
  std::vector<fs::path> dead_files;
  {
    // This meta is dropped when the block ends, so the inventory no longer counts its files as
    // living.
    SegmentMeta dead = inventory.new_segment_meta(SegmentId::generate_random(), 1);
    dead_files = dead.list_files();
  }
  for (const auto& path : living.list_files()) write_managed(directory, path, "live");
  for (const auto& path : dead_files) write_managed(directory, path, "dead");
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")).has_value());

  auto report = garbage_collect_files(directory, inventory);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(std::set<fs::path>(report->deleted.begin(), report->deleted.end()),
            std::set<fs::path>(dead_files.begin(), dead_files.end()));
  for (const auto& path : living.list_files()) EXPECT_TRUE(fs::exists(dir.path / path)) << path;
  for (const auto& path : dead_files) EXPECT_FALSE(fs::exists(dir.path / path)) << path;
  EXPECT_TRUE(fs::exists(dir.path / "meta.json"));
}

}  // namespace
}  // namespace sarnix
