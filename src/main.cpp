// Process entry of velmora-cli: prepares the runtime, then hands over to the
// main routine, whose result is the exit status.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "src/app.h"

namespace {

// A closed standard descriptor would be handed to the next file we open,
// and our output would land in it; park /dev/null there instead.
void reopen_closed_std_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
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
  return velmora::run_cli(argc, argv) & 0xff;
}
