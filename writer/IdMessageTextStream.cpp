#include "writer/IdMessageTextStream.h"

#include <algorithm>
#include <cstring>

namespace {

// The first c in [from, end), or end.
const char* FindByte(const char* from, const char* end, char c) {
  const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

TIdMessageTextStream::TIdMessageTextStream(TStream& sink, int64_t blockSize, TIdDotRule dots)
    : sink_(sink),
      stuffDots_(dots == TIdDotRule::drStuff),
      capacity_(static_cast<size_t>(std::max<int64_t>(1, blockSize))),
      block_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

int64_t TIdMessageTextStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const char* text = static_cast<const char*>(buffer);
  Put(text, text + count);
  return count;
}

int64_t TIdMessageTextStream::Read(void* /*buffer*/, int64_t /*count*/) {
  return 0;
}

int64_t TIdMessageTextStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) {
  return -1;
}

void TIdMessageTextStream::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

// Text that needs no change (lines that end in CR LF and do not begin with
// a dot) is gathered into one run and appended at once; only line starts
// and line ends need a look.
void TIdMessageTextStream::Put(const char* text, const char* end) {
  const char* run = text;          // start of the bytes that go out as they are
  const char* lineFeed = nullptr;  // the next LF at or after text, or end
  while (text < end) {
    if (skipLineFeed_) {
      skipLineFeed_ = false;
      if (*text == '\n') {
        run = ++text;
        continue;
      }
    }
    if (atLineStart_) {
      atLineStart_ = false;
      if (*text == '.' && stuffDots_) {
        Append(run, static_cast<size_t>(text - run));
        Append(".", 1);
        run = text;
      }
    }
    if (lineFeed == nullptr || lineFeed < text) lineFeed = FindByte(text, end, '\n');
    const char* lineEnd = FindByte(text, lineFeed, '\r');
    if (lineEnd == end) break;
    atLineStart_ = true;
    if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') {
      text = lineEnd + 2;
      continue;
    }
    // A lone CR or LF, or a CR that ends this piece of text (its LF, if one
    // comes first in the next piece, is skipped there).
    Append(run, static_cast<size_t>(lineEnd - run));
    Append("\r\n", 2);
    text = lineEnd + 1;
    if (*lineEnd == '\r' && text == end) skipLineFeed_ = true;
    run = text;
  }
  Append(run, static_cast<size_t>(end - run));
}

// Whole blocks that need no gathering go to the sink from where they lie;
// the sink sees the same blocks either way.
void TIdMessageTextStream::Append(const char* bytes, size_t count) {
  while (count > 0) {
    if (used_ == 0 && count >= capacity_) {
      sink_.WriteBuffer(bytes, static_cast<int64_t>(capacity_));
      bytes += capacity_;
      count -= capacity_;
      continue;
    }
    const size_t n = std::min(count, capacity_ - used_);
    std::memcpy(block_.get() + used_, bytes, n);
    used_ += n;
    bytes += n;
    count -= n;
    if (used_ == capacity_) Flush();
  }
}

void TIdMessageTextStream::Flush() {
  const size_t count = used_;
  used_ = 0;
  if (count > 0) sink_.WriteBuffer(block_.get(), static_cast<int64_t>(count));
}

void TIdMessageTextStream::FlushAfterFailure() noexcept {
  try {
    Flush();
  } catch (...) {
    // The failure that brought us here is the one to report.
  }
}
