/*
 * Takes one message through a fixed order: writes, then Sync, which also closes the descriptor,
 * then Commit, which renames. fd_ and committed_ tell the destructor what is left to clean up.
 * Each write-back covers just the bytes added since the previous one.
 */
#include "maildir/IdMaildirFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "maildir/IdMaildir.h"

TIdMaildirFile::TIdMaildirFile(const std::string& maildir)
    : maildir_(maildir), name_(MaildirUniqueName()), tmpPath_(maildir + "/tmp/" + name_) {
  // O_EXCL fails on a name already taken instead of opening that file. The throw below skips the
  // destructor, so that file is not unlinked either.
  fd_ = ::open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EIdMaildirError(MaildirSystemError("Cannot create", tmpPath_, errno));
}

TIdMaildirFile::~TIdMaildirFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmpPath_.c_str());
}

int64_t TIdMaildirFile::Write(const void* buffer, int64_t count) {
  WriteFully(fd_, std::string_view(static_cast<const char*>(buffer), static_cast<size_t>(count)),
             tmpPath_);
  written_ += count;
  if (written_ - writeBackStart_ >= kWriteBackStep) StartWriteBack();
  return count;
}

void TIdMaildirFile::StartWriteBack() {
  ::sync_file_range(fd_, writeBackStart_, written_ - writeBackStart_, SYNC_FILE_RANGE_WRITE);
  writeBackStart_ = written_;
}

void TIdMaildirFile::Sync() {
  if (::fsync(fd_) != 0) throw EIdMaildirError(MaildirSystemError("Cannot sync", tmpPath_, errno));
  const int result = ::close(fd_);
  // Cleared even when close fails, so that the destructor does not close a number that may by then
  // belong to another file.
  fd_ = -1;
  if (result != 0) throw EIdMaildirError(MaildirSystemError("Cannot close", tmpPath_, errno));
}

std::string TIdMaildirFile::Commit(const std::string& sub, const std::string& info) {
  const std::string path = maildir_ + "/" + sub + "/" + name_ + info;
  // link() instead of rename() would refuse to replace an existing file,
  // but not every file system has hard links; the name is unique anyway.
  if (::rename(tmpPath_.c_str(), path.c_str()) != 0) {
    throw EIdMaildirError(MaildirSystemError("Cannot move the message to", path, errno));
  }
  committed_ = true;
  return path;
}
