#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Stream.h"

// Streams that behave the way real sources and destinations sometimes do.

// Hands out at most one byte per read, so an encoder that keeps state
// between reads is exercised at every byte.
class TOneByteStream : public TStream {
 public:
  explicit TOneByteStream(std::string bytes) : inner_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t Size() override { return inner_.Size(); }

 private:
  TMemoryStream inner_;
};

// Reports missing more bytes than it can deliver, like a file cut short
// while it is read.
class TShortStream : public TStream {
 public:
  TShortStream(std::string bytes, int64_t missing) : inner_(std::move(bytes)), missing_(missing) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t Size() override { return inner_.Size() + missing_; }

 private:
  TMemoryStream inner_;
  int64_t missing_;
};

// A destination that takes nothing, like a connection that went away.
class TRefusingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// One input and what an encoder made of it.
struct TCoderCase {
  std::string Label;
  std::string Raw;
  std::string Encoded;
};

// Runs all cases through one Python process. pythonCheck defines
// check(raw: bytes, encoded: bytes) returning None when the encoded bytes
// are right and a short complaint otherwise; it decodes with Python's own
// decoders, never ours.
::testing::AssertionResult CheckWithPython(const std::string& pythonCheck,
                                           const std::vector<TCoderCase>& cases);

// Test inputs named by the issue: the sizes around group and line limits,
// every byte value, a mebibyte of random bytes, Big5 text.
std::vector<TCoderCase> StandardInputs();

// A Big5 sentence (bytes of 128 and above, some second bytes in the ASCII
// range, one of them a backslash).
extern const std::string kBig5Text;
