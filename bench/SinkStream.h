#pragma once

#include <cstdint>

#include "platform/Stream.h"

// A destination that only counts what it is given, so a measurement sees
// the encoder and not the memory a growing buffer would take.
class TSinkStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
  int64_t Size() override { return written_; }

  int64_t Written() const { return written_; }

 private:
  int64_t written_ = 0;
};
