// Process entry of velmora-cli: prepares the runtime, then hands over to the
// main routine, whose result is the exit status.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "src/app.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A closed standard descriptor would be handed to the next file we open,
// and our output would land in it; park /dev/null there instead, opened for
// reading only: a write to a standard output that was closed then fails as
// it would have (EBADF), and the lost output is reported.
void reopen_closed_std_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened < 0) continue;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_std_descriptors();
  // A closed pipe must surface as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // run_cli returns once all output is written and checked, so the process
  // ends right there: the system takes back what the command left open (the
  // search index's file maps and watcher threads) in one go, faster than
  // unmapping each file and joining each thread, and no static object is
  // destroyed while those threads still run. Every output goes out through
  // write(): no buffer is left to flush.
  velmora::KeptOpen kept_open;
  const int status = velmora::run_cli(argc, argv, &kept_open) & 0xff;
#if defined(__SANITIZE_ADDRESS__)
  // The exit below skips the sanitizer's own end-of-run leak check.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
