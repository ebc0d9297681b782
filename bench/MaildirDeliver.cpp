// A delivery agent of one process for the fetch comparison: the message on
// standard input is written to <maildir>/tmp/, fsynced and renamed into
// <maildir>/new/, the same steps as hongyan-fetch and the poplib script
// take for each message, without a shell pipeline of several programs.
//
//   hongyan_maildir_deliver <maildir>
//
// Exits 0 only once the message is in new/; on any failure what it wrote in
// tmp/ is removed and it exits 75, so the fetcher keeps the message on the
// server.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "maildir/IdMaildir.h"
#include "maildir/IdMaildirFile.h"

namespace {

constexpr int kTemporaryFailure = 75;  // EX_TEMPFAIL

// Standard input to file, in blocks.
void CopyInput(TIdMaildirFile& file) {
  static char block[128 * 1024];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EIdMaildirError(MaildirSystemError("Cannot read", "standard input", errno));
    if (got == 0) return;
    file.Write(block, got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hongyan_maildir_deliver <maildir>\n");
    return 64;  // EX_USAGE
  }
  try {
    TIdMaildirFile file(argv[1]);
    CopyInput(file);
    file.Sync();
    file.Commit("new", "");
  } catch (const EIdMaildirError& error) {
    std::fprintf(stderr, "hongyan_maildir_deliver: %s\n", error.Message().c_str());
    return kTemporaryFailure;
  }
  return 0;
}
