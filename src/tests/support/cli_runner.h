#pragma once
// Test helpers shared by the app's tests: temporary folders for fixtures and
// runs of the built velmora-cli with a controlled environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to path()/`relative`, creating the folders above it; returns the full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // Creates path()/`relative` and the folders above it; returns the full path.
  std::filesystem::path mkdir(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Runs `body` with the calling thread allowed only the first CPU it may use,
// so that the thread counts derived from the usable CPUs drop to one, then
// gives the thread its CPUs back. False when the CPUs could not be changed.
bool on_one_cpu(const std::function<void()>& body);

// The whole file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// What one run of the program gave.
struct CliRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed by a signal
};

// Where the program's standard output goes.
enum class StdoutMode {
  Pipe,        // captured in CliRun::out
  BrokenPipe,  // a pipe whose reading end is already closed
  Closed,      // descriptor 1 closed before the program starts
  AllClosed,   // descriptors 1 and 2 closed before the program starts; CliRun::err stays empty
  Full,        // /dev/full: every write fails with ENOSPC
  FirstRead,   // a pipe whose reader closes it after one read, as `head -1` does; that read is in CliRun::out
  Terminal,    // standard output and standard error each on a pseudo-terminal that passes the bytes on as
               // written (no carriage return added before a line feed), captured in CliRun::out and ::err
};

// The built program (VELMORA_BINARY_DIR/bin/velmora-cli).
std::string velmora_binary();

// Runs velmora-cli with `args` (the program name is added) and exactly the
// environment `env`; standard input is /dev/null. With `kill_after`, the
// program is killed (SIGKILL) if it still runs that long after its start.
CliRun run_velmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   StdoutMode stdout_mode = StdoutMode::Pipe,
                   std::optional<std::chrono::microseconds> kill_after = std::nullopt);

}  // namespace velmora::testing
