#pragma once

#include <optional>
#include <string>

#include "coders/IdMessageCoder.h"

// Base64 lines of 76 characters (57 bytes each), each ending in CR LF; the
// last line is shorter when the size is not a multiple of 57. An empty
// source writes nothing.
class TIdMessageEncoderMIME : public TIdMessageEncoder {
 public:
  void EncodeContent(TStream& source, TStream& dest) override;
};

class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoMIME();
  // Gives a message with parts its multipart "Content-Type"; the
  // boundaries are the ones the message writer puts around the parts.
  void SetMultipartContentType(TIdMessage& message) override;
};

// The multipart content type for a message with these part counts, or
// nothing when the message has no parts and keeps its content type.
std::optional<std::string> MultipartContentType(int relatedPartCount, int attachmentCount,
                                                int textPartCount);
