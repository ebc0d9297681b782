/*
 * Takes an exclusive flock on a file in the account folder, trying once without blocking so that
 * onWait can run before the blocking call, and holds it through fd_ until the destructor.
 */
#include "sync/IdSyncLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

std::string SystemText(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

}  // namespace

TIdSyncLock::TIdSyncLock(const std::string& accountFolder, const std::function<void()>& onWait) {
  std::error_code error;
  // True only when a folder was made, so an existing one keeps its permissions.
  if (std::filesystem::create_directories(accountFolder, error)) {
    std::filesystem::permissions(accountFolder, std::filesystem::perms::owner_all, error);
  }
  if (error) throw EIdSyncLockError(SystemText("Cannot create the folder", accountFolder, error.value()));
  const std::string path = accountFolder + "/" + kFileName;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EIdSyncLockError(SystemText("Cannot open the lock", path, errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK && onWait) onWait();
  int result;
  do {
    result = ::flock(fd_, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close may change errno, so the cause is saved first; the destructor does not run when the
    // constructor throws, so fd_ is closed here.
    const int cause = errno;
    ::close(fd_);
    throw EIdSyncLockError(SystemText("Cannot lock", path, cause));
  }
}

TIdSyncLock::~TIdSyncLock() {
  // Closing the file gives the lock up.
  if (fd_ >= 0) ::close(fd_);
}
