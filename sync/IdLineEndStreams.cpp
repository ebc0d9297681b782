#include "sync/IdLineEndStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/IdException.h"

namespace {

constexpr size_t kBlock = 256 << 10;

}  // namespace

int64_t TIdCRLFToLFStream::Write(const void* buffer, int64_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  out_.clear();
  out_.reserve(static_cast<size_t>(count) + 1);
  for (int64_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (pendingCR_) {
      pendingCR_ = false;
      if (c != '\n') out_ += '\r';
    }
    if (c == '\r') {
      pendingCR_ = true;
    } else {
      out_ += c;
    }
  }
  target_.WriteBuffer(out_.data(), static_cast<int64_t>(out_.size()));
  written_ += count;
  return count;
}

void TIdCRLFToLFStream::Finish() {
  if (!pendingCR_) return;
  pendingCR_ = false;
  target_.WriteBuffer("\r", 1);
}

TIdLFToCRLFFileStream::TIdLFToCRLFFileStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
}

TIdLFToCRLFFileStream::~TIdLFToCRLFFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool TIdLFToCRLFFileStream::Refill() {
  block_.resize(kBlock);
  for (;;) {
    const ssize_t got = ::read(fd_, block_.data(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError("Cannot read \"" + path_ + "\": " + std::strerror(errno));
    block_.resize(static_cast<size_t>(got));
    blockPosition_ = 0;
    return got > 0;
  }
}

int64_t TIdLFToCRLFFileStream::Read(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (lfPending_) {
      out[done++] = '\n';
      lfPending_ = false;
      lastWasCR_ = false;
      continue;
    }
    if (blockPosition_ >= block_.size() && !Refill()) break;
    const char c = block_[blockPosition_++];
    if (c == '\n' && !lastWasCR_) {
      out[done++] = '\r';
      lfPending_ = true;
      continue;
    }
    out[done++] = c;
    lastWasCR_ = c == '\r';
  }
  position_ += done;
  return done;
}

int64_t TIdLFToCRLFFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Only where it stands, or back to the start (the client may rewind).
  if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
      throw EReadError("Cannot read \"" + path_ + "\": " + std::strerror(errno));
    }
    block_.clear();
    blockPosition_ = 0;
    lastWasCR_ = lfPending_ = false;
    position_ = 0;
    return 0;
  }
  throw EReadError("Cannot seek in \"" + path_ + "\"");
}

uint64_t TIdLFToCRLFFileStream::CRLFSize(const std::string& path) {
  // The file's bytes and one CR more for each LF not after a CR: counted
  // from the blocks as they are, not converted first.
  TIdLFToCRLFFileStream stream(path);
  uint64_t size = 0;
  bool afterCR = false;
  while (stream.Refill()) {
    const std::string& block = stream.block_;
    size += block.size();
    for (size_t at = 0; (at = block.find('\n', at)) != std::string::npos; ++at) {
      if (!(at == 0 ? afterCR : block[at - 1] == '\r')) ++size;
    }
    afterCR = block.back() == '\r';
  }
  return size;
}
