// A vault file larger than the memory to be had fails alone: every reader of
// vault files answers "out of memory" for it, and a listing goes on with the
// other files. The heap of this program refuses large requests while a test
// sets a limit, as an exhausted heap would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "src/mcp_core/people_tools.h"
#include "src/vault/frontmatter.h"
#include "src/vault/transcript.h"
#include "src/vault/walk.h"
#include "support/cli_runner.h"

namespace {
std::atomic<std::size_t> g_allocation_limit{0};
}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = g_allocation_limit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Not inlined: the compiler would otherwise see free() meet a pointer from
// operator new and warn, though here both sides are malloc and free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

constexpr std::size_t kLimit = std::size_t{16} << 20;
constexpr off_t kHugeSize = off_t{48} << 20;

// Requests above kLimit fail while the value lives.
class HeapLimit {
 public:
  HeapLimit() { g_allocation_limit = kLimit; }
  ~HeapLimit() { g_allocation_limit = 0; }
  HeapLimit(const HeapLimit&) = delete;
  HeapLimit& operator=(const HeapLimit&) = delete;
};

// `prefix` followed by zero bytes up to kHugeSize, without a line feed: the
// file takes no room on disk, and every reader must hold more than kLimit
// bytes of it at once.
fs::path write_huge(const TempDir& dir, const std::string& relative, const std::string& prefix) {
  const fs::path path = dir.write(relative, prefix);
  EXPECT_EQ(::truncate(path.c_str(), kHugeSize), 0);
  return path;
}

TEST(VaultReadMemory, EveryReaderGivesOutOfMemoryForOneHugeFile) {
  TempDir dir;
  const fs::path whole = write_huge(dir, "whole.md", "plain text");
  const fs::path head = write_huge(dir, "head.md", "---\ntitle: never closed\n");
  write_huge(dir, "m/transcript.jsonl", "{\"i\":0");
  HeapLimit limit;
  auto text = read_utf8_file(whole);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "out of memory");
  EXPECT_EQ(text.error().kind(), sarnix::common::IoErrorKind::OutOfMemory);
  auto block = read_frontmatter_head(head);
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().display(), "out of memory");
  auto segments = read_transcript_file(dir.path() / "m");
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error().chain().front(), "out of memory");
  EXPECT_EQ(segments.error().outermost(), "reading line 0 of " + (dir.path() / "m/transcript.jsonl").string());
}

TEST(VaultReadMemory, ListingSkipsTheHugeFileAndGoesOn) {
  TempDir dir;
  write_huge(dir, "vault/folders/a-huge/index.md", "---\ntitle: never closed\n");
  dir.write("vault/folders/b-fine/index.md",
            "---\ntitle: T\ntype: meeting\ndate: 2026-11-18\nduration: 30\nmodified_at: m\nsession_id: s\n"
            "attendees:\n  - bo@example.com\n---\n");
  HeapLimit limit;
  auto payload = list_attendees({dir.path() / "vault", dir.path() / "cache"}, json::object());
  ASSERT_TRUE(payload) << payload.error().outermost();
  EXPECT_EQ(*payload, json::array({{{"email", "bo@example.com"}, {"name", nullptr}, {"person", nullptr}}}));
}

}  // namespace
}  // namespace velmora
