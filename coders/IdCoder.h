#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/IdComponent.h"
#include "platform/Stream.h"

// Base of the content encoders: each maps bytes to 7-bit text and leaves
// line breaks, if any, to its caller.
class TIdEncoder : public TIdBaseComponent {
 public:
  // Byte count that stands for every byte up to the end of the source.
  static constexpr int64_t kAllBytes = 2147483647;

  // Encodes at most byteCount bytes from the source's current position
  // (fewer when the source ends first) and advances the position past them.
  virtual std::string EncodeStream(TStream& source, int64_t byteCount) = 0;

  // Encodes every byte of text.
  std::string EncodeText(std::string_view text);

  // Class-level form: a fresh encoder of class T encodes text and is gone
  // again when the call returns, also when encoding fails.
  template <class T>
  static std::string EncodeText(std::string_view text) {
    T encoder;
    return encoder.EncodeText(text);
  }
};

// A read-only stream over bytes that belong to somebody else; no copy is
// made, so the bytes must outlive the stream. Writing stores nothing.
class TIdReadMemoryStream : public TStream {
 public:
  TIdReadMemoryStream(const void* bytes, int64_t size)
      : bytes_(static_cast<const char*>(bytes)), size_(size) {}
  explicit TIdReadMemoryStream(std::string_view bytes)
      : TIdReadMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }

  const char* Memory() const { return bytes_; }

 private:
  const char* bytes_;
  int64_t size_;
  int64_t position_ = 0;
};

// Reads count bytes into buffer, accepting a source that hands them out in
// several pieces. A source that stops delivering before count bytes raises
// its own read error.
void ReadExactly(TStream& source, char* buffer, int64_t count);

// How many bytes EncodeStream takes from the source: byteCount, or fewer
// when the source ends first; never negative.
int64_t BytesToEncode(TStream& source, int64_t byteCount);
