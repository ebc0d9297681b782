/*
 * Puts files into Maildir folders without ever replacing one that is there. A copy is written
 * completely under tmp/ and gets its name in cur/ only afterwards, through the same rename that
 * refuses an existing target. Failures are thrown as EMailStoreError with the path and the
 * system's reason.
 */
#include "store/IdMaildirWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "maildir/IdMaildir.h"
#include "store/IdFileDescriptor.h"
#include "store/IdMailStore.h"

namespace {

// Reads errno, so it has to be called directly after the call that failed.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw EMailStoreError(what + " \"" + path + "\": " + std::strerror(errno));
}

// write may take fewer bytes than it was given, so the inner loop goes on from where it stopped.
// Calls interrupted by a signal are repeated.
void CopyBytes(int from, int to, const std::string& source, const std::string& target) {
  std::vector<char> block(256 * 1024);
  while (true) {
    const ssize_t count = read(from, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("cannot read", source);
    if (count == 0) return;
    ssize_t written = 0;
    while (written < count) {
      const ssize_t result = write(to, block.data() + written, static_cast<size_t>(count - written));
      if (result < 0 && errno == EINTR) continue;
      if (result < 0) Fail("cannot write", target);
      written += result;
    }
  }
}

}  // namespace

void RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw EMailStoreError("a file \"" + to + "\" is there already");
  if (errno != EINVAL && errno != ENOSYS) Fail("cannot rename to", to);
  // A file system without that rename: a link cannot replace a file
  // either, and only then does the old name go.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) throw EMailStoreError("a file \"" + to + "\" is there already");
    Fail("cannot rename to", to);
  }
  // Between link and unlink the file has both names, so an interruption here leaves two names and
  // never none.
  if (unlink(from.c_str()) != 0) Fail("cannot remove", from);
}

std::string CopyIntoMaildir(const std::string& source, const std::string& folderPath,
                            const std::string& info) {
  // Opened before anything is created, so a missing source leaves nothing behind in tmp/.
  TIdFileDescriptor input(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.Get() < 0) Fail("cannot open", source);
  const std::string name = MaildirUniqueName();
  const std::string temporary = folderPath + "/tmp/" + name;
  TIdFileDescriptor output(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (output.Get() < 0) Fail("cannot create", temporary);
  try {
    CopyBytes(input.Get(), output.Get(), source, temporary);
    // The data must be on disk before the rename, or a crash could leave a name in cur/ with
    // incomplete content. close is checked as well, as some file systems report a failed write
    // only then.
    if (fsync(output.Get()) != 0 || close(output.Release()) != 0) Fail("cannot write", temporary);
    RenameWithoutReplacing(temporary, folderPath + "/cur/" + name + info);
  } catch (...) {
    // Takes the partial copy away again and lets the first error go on to the caller.
    unlink(temporary.c_str());
    throw;
  }
  SyncFolder(folderPath + "/cur");
  // Without the info, so the name stays valid when flags change later.
  return name;
}
