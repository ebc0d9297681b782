/*
 * Converts line ends while data streams through, CRLF to LF on writing and LF to CRLF on reading.
 * A pair may be split between two calls or two blocks, so both classes carry a little state
 * across: the writer a CR whose next byte is not known yet, the reader the last byte's kind and an
 * LF still owed. The writer therefore needs Finish after its last Write. CRLFSize tells the
 * converted size beforehand, using the reader's blocks.
 */
#include "sync/IdLineEndStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/IdException.h"

namespace {

constexpr size_t kBlock = 256 << 10;

}  // namespace

int64_t TIdCRLFToLFStream::Write(const void* buffer, int64_t count) {
  const char* next = static_cast<const char*>(buffer);
  const char* const end = next + count;
  out_.clear();
  // The extra byte is for a CR held back by the previous call.
  out_.reserve(static_cast<size_t>(count) + 1);
  // The bytes between CRs go on as runs; only a CR needs a look at what
  // follows it.
  while (next < end) {
    if (pendingCR_) {
      pendingCR_ = false;
      // "a\r" in one call and "\nb" in the next give "a" and then "\nb"; before any other byte the
      // held CR is written after all.
      if (*next != '\n') out_ += '\r';
    }
    const auto* cr = static_cast<const char*>(std::memchr(next, '\r', end - next));
    if (cr == nullptr) {
      out_.append(next, end);
      break;
    }
    out_.append(next, cr);
    pendingCR_ = true;
    next = cr + 1;
  }
  target_.WriteBuffer(out_.data(), static_cast<int64_t>(out_.size()));
  // Counts the bytes taken in, not the fewer that may reach target_.
  written_ += count;
  return count;
}

// A CR at the very end is still held back and would be lost without this call. Calling it again
// does nothing.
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

// Replaces the block with the next one and returns false at the end of the file. An interrupted
// read is tried again.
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
    // A CR may have filled the buffer: "a\nb" read two bytes at a time gives "a\r", then "\nb".
    if (lfPending_) {
      out[done++] = '\n';
      lfPending_ = false;
      lastWasCR_ = false;
      continue;
    }
    if (blockPosition_ >= block_.size() && !Refill()) break;
    // The bytes up to the next LF go as one run.
    const char* from = block_.data() + blockPosition_;
    const size_t room = std::min(static_cast<size_t>(count - done), block_.size() - blockPosition_);
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', room));
    const size_t run = lf != nullptr ? static_cast<size_t>(lf - from) : room;
    if (run > 0) {
      std::memcpy(out + done, from, run);
      done += static_cast<int64_t>(run);
      blockPosition_ += run;
      // Kept across blocks and calls, so an LF that already follows a CR gets no second one.
      lastWasCR_ = from[run - 1] == '\r';
      continue;
    }
    ++blockPosition_;
    if (lastWasCR_) {
      out[done++] = '\n';
      lastWasCR_ = false;
    } else {
      out[done++] = '\r';
      lfPending_ = true;
    }
  }
  // The position counts converted bytes, not those of the file.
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
    // An LF still owed from before the rewind must not appear at the start.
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
      // The first byte of a block is judged by the end of the block before. "a\nb\r\n" has 5 bytes
      // and one bare LF, so its size is 6.
      if (!(at == 0 ? afterCR : block[at - 1] == '\r')) ++size;
    }
    afterCR = block.back() == '\r';
  }
  return size;
}
