/*
 * Supplies what the encoders share. EncodeText wraps a string in a read-only memory stream and
 * passes it to the virtual EncodeStream. Encoders call BytesToEncode first, since its result sizes
 * their output, and fetch stream data in pieces through ReadExactly.
 */
#include "coders/IdCoder.h"

#include <algorithm>
#include <cstring>

std::string TIdEncoder::EncodeText(std::string_view text) {
  TIdReadMemoryStream source(text);
  return EncodeStream(source, kAllBytes);
}

int64_t TIdReadMemoryStream::Read(void* buffer, int64_t count) {
  // A position beyond the end makes the difference negative; the clamp turns that into a read of 0
  // bytes.
  const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
  if (n > 0) {
    std::memcpy(buffer, bytes_ + position_, static_cast<size_t>(n));
    position_ += n;
  }
  return n;
}

int64_t TIdReadMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = size_ + offset;
      break;
  }
  // Only the lower bound is clamped: with 10 bytes, soEnd with -12 gives 0, with +5 gives 15.
  position_ = std::max<int64_t>(0, position_);
  return position_;
}

void ReadExactly(TStream& source, char* buffer, int64_t count) {
  int64_t got = 0;
  while (got < count) {
    const int64_t n = source.Read(buffer + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  // ReadBuffer raises the stream's own error when the rest does not come.
  if (got < count) source.ReadBuffer(buffer + got, count - got);
}

int64_t BytesToEncode(TStream& source, int64_t byteCount) {
  const int64_t available = source.Size() - source.Position();
  return std::max<int64_t>(0, std::min(byteCount, available));
}
