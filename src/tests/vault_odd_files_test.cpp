// Things that are not regular files (a FIFO, a link to a device, a socket)
// in place of the files the commands read: every command skips such a file
// as an unreadable one or fails with a message, and never waits for a writer
// or reads without end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "src/vault/action_items.h"
#include "src/vault/capture.h"
#include "src/vault/frontmatter.h"
#include "src/vault/person.h"
#include "src/vault/transcript.h"
#include "src/vault/walk.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::run_velmora;
using testing::TempDir;

enum class Odd { Fifo, DevZero, DevNull, Socket };

const char* name_of(Odd odd) {
  switch (odd) {
    case Odd::Fifo:
      return "fifo";
    case Odd::DevZero:
      return "link to /dev/zero";
    case Odd::DevNull:
      return "link to /dev/null";
    case Odd::Socket:
      return "socket";
  }
  return "";
}

// What reading the odd file gives: the OS itself refuses to open a socket.
std::string read_error_of(Odd odd) {
  return odd == Odd::Socket ? "No such device or address (os error 6)" : "not a regular file";
}

// Puts an odd file at `path`, in place of whatever was there.
void make_odd(const fs::path& path, Odd odd) {
  fs::remove(path);
  fs::create_directories(path.parent_path());
  switch (odd) {
    case Odd::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      break;
    case Odd::DevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Odd::DevNull:
      fs::create_symlink("/dev/null", path);
      break;
    case Odd::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.native().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      // The socket's name stays in the folder after the descriptor is closed.
      const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);
      ASSERT_EQ(bound, 0) << std::strerror(errno);
      break;
    }
  }
}

std::string meeting(const std::string& email) {
  return "---\ntitle: T\ntype: meeting\ndate: 2026-11-18\nduration: 30\nmodified_at: m\nsession_id: s\n"
         "attendees:\n  - " + email + "\n---\n\n# Notes\n";
}

std::string transcript_line(const std::string& text) {
  return "{\"i\":0,\"start_ms\":0,\"end_ms\":10,\"text\":\"" + text + "\"}\n";
}

std::string action_items(const std::string& id) {
  return "schema_version: 1\nitems:\n  - id: " + id + "\n    text: Do it\n    status: open\n"
         "    created_at: 2026-11-18\n";
}

std::string profile(const std::string& slug) {
  return "---\nslug: " + slug + "\nschema_version: 1\nname: " + slug + "\nemails: []\n"
         "created_at: c\nupdated_at: u\n---\n\nAbout " + slug + ".\n";
}

// Two meetings, two people and a note; in each case one file of "m-1" or
// "ann" is made odd, and "m-2" and "bo" show that a listing goes on.
class OddVaultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [id, email, word] : {std::tuple{"m-1", "ann@example.com", "kiwi"},
                                          std::tuple{"m-2", "bo@example.com", "mango"}}) {
      const std::string folder = std::string("vault/folders/") + id + "/";
      dir_.write(folder + "index.md", meeting(email));
      dir_.write(folder + "transcript.jsonl", transcript_line(std::string(word) + " harvest"));
      dir_.write(folder + "action-items.yml", action_items(std::string(id) + "-a"));
    }
    dir_.write("vault/people/ann.md", profile("ann"));
    dir_.write("vault/people/bo.md", profile("bo"));
    dir_.write("vault/notes/n.md", "papaya harvest\n");
    dir_.mkdir("cache");
    dir_.mkdir("home");
  }

  fs::path path(const std::string& relative) const { return dir_.path() / relative; }

  CliRun run(const std::vector<std::string>& args) const {
    const std::map<std::string, std::string> env = {
        {"HOME", path("home").string()},
        {"VELMORA_VAULT", path("vault").string()},
        {"VELMORA_CACHE", path("cache").string()},
        // Should a build read a device without end again, its memory is
        // capped where the sanitizer watches it, not left to the machine.
        {"ASAN_OPTIONS", "hard_rss_limit_mb=1024"},
    };
    // The fixed program answers at once; the limit only turns a wait that
    // never ends into a failed case.
    return run_velmora(args, env, testing::StdoutMode::Pipe, std::chrono::seconds(20));
  }

  TempDir dir_;
};

TEST_F(OddVaultFiles, EveryCommandSkipsOrFailsWithoutWaiting) {
  const std::string m1 = path("vault/folders/m-1").string();
  struct Case {
    std::string odd;  // relative to the test folder
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has;      // texts the output holds
    std::vector<std::string> out_lacks;    // texts it must not hold
    std::function<std::string(const std::string&)> err;  // from the read error
  };
  const auto no_err = [](const std::string&) { return std::string(); };
  const std::vector<Case> cases = {
      {"vault/folders/m-1/index.md", {"list-attendees", "--json"}, 0, {"bo@example.com"}, {"ann@example.com"}, no_err},
      {"vault/folders/m-1/index.md", {"list-attendees", "--meeting-id", "m-1"}, 1, {}, {},
       [](const std::string& e) { return "error: reading meeting marker: " + e + "\n"; }},
      {"vault/folders/m-1/index.md", {"read-meeting", "m-1"}, 1, {}, {},
       [&](const std::string& e) { return "error: reading meeting marker at " + m1 + "/index.md: " + e + "\n"; }},
      {"vault/folders/m-1/transcript.jsonl", {"read-transcript", "m-1"}, 1, {}, {},
       [&](const std::string&) { return "error: opening " + m1 + "/transcript.jsonl\n"; }},
      {"vault/folders/m-1/action-items.yml", {"list-action-items", "--json"}, 0, {"m-2-a"}, {"m-1-a"},
       [&](const std::string&) {
         const std::string file = m1 + "/action-items.yml";
         return "[mcp] action-items parse error in " + file + ": reading action-items.yml at " + file + "\n";
       }},
      {"vault/people/ann.md", {"find-people", "", "--json"}, 0, {"\"bo\""}, {"\"ann\""}, no_err},
      {"vault/people/ann.md", {"read-person", "ann"}, 1, {}, {},
       [&](const std::string&) {
         return "error: reading person ann: reading frontmatter file " + path("vault/people/ann.md").string() + "\n";
       }},
      // The index build skips the transcript and indexes the rest.
      {"vault/folders/m-1/transcript.jsonl", {"search", "harvest", "--json"}, 0,
       {"folders/m-2/transcript.jsonl", "notes/n.md"}, {"folders/m-1"}, no_err},
      {"cache/meetings-index.json", {"list-meetings"}, 1, {}, {},
       [](const std::string& e) { return "error: " + e + "\n"; }},
  };
  // A socket the OS refuses to open anyway; the readers' test below has it.
  for (const Odd odd : {Odd::Fifo, Odd::DevZero}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(odd)) + " as " + c.odd + ", " + c.args.front());
      make_odd(path(c.odd), odd);
      const CliRun result = run(c.args);
      // Back to the plain vault for the next case.
      fs::remove(path(c.odd));
      fs::remove_all(path("cache/fts.idx"));
      SetUp();
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_EQ(result.err, c.err(read_error_of(odd)));
      for (const std::string& text : c.out_has) EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
      for (const std::string& text : c.out_lacks) EXPECT_EQ(result.out.find(text), std::string::npos) << result.out;
    }
  }
}

// Opens the writing end of a FIFO whenever a reader waits on it, and closes
// it at once: a reader that waits in open() then reads an empty file instead
// of hanging the test, so waiting shows as a wrong answer.
class FifoReleaser {
 public:
  explicit FifoReleaser(fs::path fifo)
      : thread_([this, fifo = std::move(fifo)] {
          while (!stop_) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FifoReleaser() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The innermost message of an error, whatever the reader wrapped around it.
template <class T>
std::string innermost(const Result<T>& result) {
  return result ? std::string("(read)") : result.error().chain().front();
}
template <class T>
std::string innermost(const sarnix::common::IoResult<T>& result) {
  return result ? std::string("(read)") : result.error().display();
}

TEST(OddFileReaders, EveryVaultReaderRefusesThemLikeUnreadableFiles) {
  struct Reader {
    const char* name;
    const char* file;  // the name it reads in its folder
    std::function<std::string(const fs::path& folder)> read;
  };
  const std::vector<Reader> readers = {
      {"read_utf8_file", "a.md", [](const fs::path& f) { return innermost(read_utf8_file(f / "a.md")); }},
      {"read_frontmatter_head", "a.md", [](const fs::path& f) { return innermost(read_frontmatter_head(f / "a.md")); }},
      {"read_transcript_file", "transcript.jsonl", [](const fs::path& f) { return innermost(read_transcript_file(f)); }},
      {"read_action_items_file", "action-items.yml",
       [](const fs::path& f) { return innermost(read_action_items_file(f)); }},
      {"read_person_file", "a.md", [](const fs::path& f) { return innermost(read_person_file(f / "a.md")); }},
      {"read_capture_document", "a.md", [](const fs::path& f) { return innermost(read_capture_document(f / "a.md")); }},
  };
  for (const Odd odd : {Odd::Fifo, Odd::DevNull, Odd::Socket}) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " of a " + name_of(odd));
      TempDir dir;
      make_odd(dir.path() / reader.file, odd);
      std::optional<FifoReleaser> releaser;
      if (odd == Odd::Fifo) releaser.emplace(dir.path() / reader.file);
      EXPECT_EQ(reader.read(dir.path()), read_error_of(odd));
    }
  }
}

TEST(OddFileReaders, LinkToRegularFileIsRead) {
  TempDir dir;
  dir.write("real/transcript.jsonl", transcript_line("kiwi"));
  fs::create_directories(dir.path() / "m");
  fs::create_symlink(dir.path() / "real/transcript.jsonl", dir.path() / "m/transcript.jsonl");
  auto segments = read_transcript_file(dir.path() / "m");
  ASSERT_TRUE(segments) << segments.error().outermost();
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ(segments->front().text, "kiwi");
}

}  // namespace
}  // namespace velmora
