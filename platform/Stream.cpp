/*
 * Implements byte streams over memory and over POSIX file descriptors. The base class builds its
 * exact reads, exact writes and block copying on the virtual Read, Write and Seek, which report a
 * shortfall by their count; ReadBuffer and WriteBuffer turn that into an exception. The position
 * is shared by reading and writing, so callers must seek between the two.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/IdException.h"

int64_t TStream::Size() {
  // The size is found by seeking to the end, so the old position is saved and put back; otherwise
  // asking for the size would move the next read.
  const int64_t position = Position();
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Streams that do not override this, TFileStream among them, have a size that cannot be set.
void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero means the whole source and rewinds it first; any other count starts at the source's
  // current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kBlock = 64 * 1024;
  std::vector<char> block(static_cast<size_t>(std::min(count, kBlock)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t n = std::min(count - copied, kBlock);
    // A source that ends early raises here, after the earlier blocks have already been written to
    // this stream.
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    copied += n;
  }
  return copied;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t available = Size() - position_;
  // After a seek past the end, available is negative; the lower bound of 0 makes that read return
  // nothing.
  const int64_t n = std::max<int64_t>(0, std::min(count, available));
  if (n > 0) {
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
  }
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(position_ + count);
  // Writing past the end fills the gap with NUL bytes: with size 3, position 5 and count 2, end is
  // 7 and bytes 3 and 4 become zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = Size() + offset; break;
  }
  // Only the lower side is clamped. A position beyond the end is kept, and the next write grows
  // the block up to it.
  if (position_ < 0) position_ = 0;
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

std::string TMemoryStream::TakeBytes() {
  std::string bytes = std::move(data_);
  // A moved-from string has unspecified content, so it is cleared explicitly, which also rewinds
  // the position.
  Clear();
  return bytes;
}

namespace {

// The system reads a path only up to its first NUL, so a path holding one
// would open another file than the one named; no file has such a name.
int OpenPath(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path.c_str(), flags, 0666);
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  if (mode == TFileMode::fmCreate) {
    fd_ = OpenPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
      throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    }
  } else {
    // POSIX opens never lock others out, so reading and writing by other
    // programs stays allowed.
    fd_ = OpenPath(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    struct stat info {};
    // Opening a directory read-only succeeds on POSIX, so it is refused here. The descriptor is
    // closed by hand because the destructor does not run when a constructor throws.
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(EISDIR));
    }
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t total = 0;
  // One read may return less than asked, so it repeats until count is reached, the file ends or an
  // error occurs. A call interrupted by a signal is simply retried.
  while (total < count) {
    const ssize_t n = ::read(fd_, out + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  int64_t total = 0;
  while (total < count) {
    const ssize_t n = ::write(fd_, in + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return position < 0 ? 0 : static_cast<int64_t>(position);
}

int64_t TFileStream::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}
