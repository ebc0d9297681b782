#pragma once

#include <cstdint>
#include <string>

#include "coders/IdCoder.h"

// Quoted-printable (RFC 2045): printable ASCII passes, other bytes become
// "=" and two upper-case hex digits, a blank before CR or LF is escaped so
// no line ends in white space, and a soft break "=" CR LF follows as soon as
// a line passes 71 characters (never inside an escape). CR and LF of the
// data pass unchanged.
class TIdEncoderQuotedPrintable : public TIdEncoder {
 public:
  // Any byteCount is accepted; kAllBytes stands for the rest of the source.
  std::string EncodeStream(TStream& source, int64_t byteCount) override;
};
