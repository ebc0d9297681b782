// A delivery agent of one process for the fetch comparison: the message on
// standard input is written to <maildir>/tmp/, fsynced and renamed into
// <maildir>/new/, the same steps as hongyan-fetch and the poplib script
// take for each message, without a shell pipeline of several programs.
//
//   hongyan_maildir_deliver <maildir>
//
// Exits 0 only once the message is in new/; on any failure it removes what
// it wrote in tmp/ and exits 75, so the fetcher keeps the message on the
// server.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kTemporaryFailure = 75;  // EX_TEMPFAIL

// tmp/ and new/ share the name: seconds, microseconds and the process id,
// unique for one delivering process at a time.
std::string UniqueName() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" +
         std::to_string(::getpid()) + ".deliver";
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Standard input to fd, in blocks; false on a read or write error.
bool CopyInput(int fd) {
  static char block[128 * 1024];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(fd, block, static_cast<size_t>(got))) return false;
  }
}

int Fail(const std::string& what, const std::string& temporary) {
  std::fprintf(stderr, "hongyan_maildir_deliver: %s: %s\n", what.c_str(), std::strerror(errno));
  if (!temporary.empty()) ::unlink(temporary.c_str());
  return kTemporaryFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hongyan_maildir_deliver <maildir>\n");
    return 64;  // EX_USAGE
  }
  const std::string maildir = argv[1];
  const std::string name = UniqueName();
  const std::string temporary = maildir + "/tmp/" + name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(temporary, "");
  const bool written = CopyInput(fd) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return Fail(temporary, temporary);
  if (::rename(temporary.c_str(), (maildir + "/new/" + name).c_str()) != 0) {
    return Fail("rename into new/", temporary);
  }
  return 0;
}
