#pragma once

#include <cstdint>
#include <string>

#include "coders/IdCoder3to4.h"

// One line of uuencoded-style data: the table character for the number of
// bytes encoded, then their 3-to-4 encoding.
class TIdEncoderUUEBase : public TIdEncoder3to4 {
 public:
  // The length character can say 0 to 63 bytes: a call that would encode
  // more raises EIdException instead of producing a line no decoder reads.
  static constexpr int64_t kMaxLineBytes = 63;

  std::string EncodeStream(TStream& source, int64_t byteCount) override;

  // Writes the line for count bytes (at most kMaxLineBytes) to out, which
  // must hold EncodedLineLength(count) characters.
  void EncodeLine(const void* bytes, size_t count, char* out) const;
  static constexpr size_t EncodedLineLength(size_t count) { return 1 + EncodedLength(count); }

 protected:
  TIdEncoderUUEBase() = default;
};

// Value 0 gives the grave accent, values 1 to 63 the characters 33 to 95.
class TIdEncoderUUE : public TIdEncoderUUEBase {
 public:
  TIdEncoderUUE();
};
