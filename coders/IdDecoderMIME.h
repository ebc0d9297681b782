#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "coders/IdDecoder.h"

// Base64 (RFC 2045). Line ends (CR LF or LF) and blanks between the
// characters are skipped without complaint; any other character outside the
// alphabet is skipped and recorded. A group cut short at the end of input
// still gives its whole bytes, recorded as missing padding. Data after a
// padded group is decoded as a new group (messages joined by careless
// mailers), recorded.
class TIdDecoderMIME : public TIdDecoder {
 public:
  static constexpr const char* kDefectOutsideAlphabet =
      "Base64: characters outside the alphabet skipped";
  static constexpr const char* kDefectMissingPadding = "Base64: missing padding";
  static constexpr const char* kDefectMisplacedPadding = "Base64: misplaced padding skipped";
  static constexpr const char* kDefectDataAfterPadding = "Base64: data after padding";
  static constexpr const char* kDefectLoneCharacter = "Base64: lone final character dropped";

  void Decode(std::string_view in, std::string& out) override;
  void Finish(std::string& out) override;
  void Reset() override;

 private:
  // Characters of the group not yet complete, 6 bits each.
  uint32_t bits_ = 0;
  int count_ = 0;
  // A group of two characters and one "=" still owes the second "=".
  bool owesPadding_ = false;
  // The last group was closed by padding.
  bool padded_ = false;
};

// Decodes a whole Base64 text, such as the B form of an encoded word; the
// tolerance is that of TIdDecoderMIME, the defects are dropped.
std::string DecodeBase64(std::string_view text);
