/*
 * Makes Maildirs, names and delivers messages, and holds the write and sync helpers that the batch
 * and message file classes build on. Delivery is a batch of one: the bytes go to a file in tmp/,
 * and the batch's commit syncs it, renames it and syncs the target folder. Errors carry the
 * system's text, so errno is copied before a cleanup call can change it.
 */
#include "maildir/IdMaildir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "maildir/IdMaildirBatch.h"
#include "maildir/IdMaildirFile.h"

namespace {

// The folder after its parents. Only the folder's own failure counts: a
// parent that cannot be made fails the folder too, with the reason.
void MakeFolder(const std::string& path) {
  // The search starts at 1 so that a leading slash gives no empty parent: "/a/b/c" makes "/a" and
  // "/a/b" here.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EIdMaildirError(MaildirSystemError("Cannot create the folder", path, errno));
  }
}

// The host name with "/" and ":" escaped, as a Maildir name's last part.
std::string HostPart() {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  std::string hostPart;
  // A "/" would split the file name into a path, and a ":" would look like the start of the info
  // suffix: "a:b" becomes "a\072b".
  for (const char* c = host; *c != '\0'; ++c) {
    if (*c == '/') {
      hostPart += "\\057";
    } else if (*c == ':') {
      hostPart += "\\072";
    } else {
      hostPart += *c;
    }
  }
  return hostPart;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string MaildirSystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

void MakeMaildir(const std::string& path) {
  MakeFolder(path);
  for (const char* sub : {"/tmp", "/new", "/cur"}) MakeFolder(path + sub);
}

std::string MaildirUniqueName() {
  // The counter keeps names apart when threads ask within the same microsecond. Process 42's first
  // name at 1000 s and 250 µs starts "1000.M250P42Q1.".
  static std::atomic<int64_t> counter = 0;
  static const std::string process = std::to_string(::getpid());
  static const std::string host = HostPart();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
  return std::to_string(seconds) + ".M" + std::to_string(micros) + "P" + process + "Q" +
         std::to_string(++counter) + "." + host;
}

std::string MaildirInfo(std::string_view flags) {
  std::string letters(flags);
  if (!std::all_of(letters.begin(), letters.end(), IsLetter)) {
    throw EIdMaildirError("A Maildir flag must be a letter: \"" + letters + "\"");
  }
  // unique drops only neighbouring repeats, so the sort comes first: "SFS" becomes "FSS", then
  // "FS". No flags give ":2,".
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return ":2," + letters;
}

std::string DeliverToMaildir(const std::string& maildir, std::string_view bytes,
                             const std::string& flags) {
  TIdMaildirBatch batch(maildir);
  auto file = std::make_unique<TIdMaildirFile>(maildir);
  file->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Leaving the flags out selects new/; passing the empty string would select cur/ with the suffix
  // ":2,".
  if (flags.empty()) {
    batch.Add(std::move(file), "");
  } else {
    batch.Add(std::move(file), "", flags);
  }
  return batch.Commit().front().Path;
}

void SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EIdMaildirError(MaildirSystemError("Cannot open the folder", path, errno));
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) throw EIdMaildirError(MaildirSystemError("Cannot sync the folder", path, error));
}

void WriteFully(int fd, std::string_view bytes, const std::string& path) {
  const char* next = bytes.data();
  size_t count = bytes.size();
  while (count > 0) {
    const ssize_t written = ::write(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EIdMaildirError(MaildirSystemError("Cannot write", path, errno));
    }
    // After a short write of 4 bytes out of 10, the next round starts at the fifth byte with 6 to
    // go.
    next += written;
    count -= static_cast<size_t>(written);
  }
}

void ReplaceFileDurably(const std::string& folder, const std::string& name,
                        const std::string& text) {
  const std::string path = folder + "/" + name;
  // In the same folder, so the rename stays within one file system. The sync must precede it, or a
  // crash could leave the final name on incomplete text.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EIdMaildirError(MaildirSystemError("Cannot create", temporary, errno));
  try {
    WriteFully(fd, text, temporary);
    if (::fsync(fd) != 0) throw EIdMaildirError(MaildirSystemError("Cannot sync", temporary, errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Outside the try block, because its handler would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw EIdMaildirError(MaildirSystemError("Cannot close", temporary, error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw EIdMaildirError(MaildirSystemError("Cannot replace", path, error));
  }
  // The new text is already in place here; a failed sync raises without bringing the old text
  // back.
  SyncFolder(folder);
}
