#pragma once

#include <string>
#include <string_view>

#include "coders/IdDecoder.h"

// Quoted-printable (RFC 2045). "=" and two hex digits (either case) give a
// byte; "=" at the end of a line (CR LF or LF, blanks before it allowed) is
// a soft line break and gives nothing; an "=" not followed by either is kept
// literally and recorded. Every other byte, line ends included, passes
// unchanged, so CR LF stays CR LF and LF stays LF.
class TIdDecoderQuotedPrintable : public TIdDecoder {
 public:
  static constexpr const char* kDefectInvalidEscape = "quoted-printable: invalid escape kept";

  TIdDecoderQuotedPrintable() = default;
  explicit TIdDecoderQuotedPrintable(bool headerUnderscore) : headerUnderscore_(headerUnderscore) {}

  void Decode(std::string_view in, std::string& out) override;
  void Finish(std::string& out) override;
  void Reset() override;

  // The Q form of encoded words (RFC 2047): "_" stands for a space.
  bool HeaderUnderscore() const { return headerUnderscore_; }
  void SetHeaderUnderscore(bool headerUnderscore) { headerUnderscore_ = headerUnderscore; }

 private:
  bool headerUnderscore_ = false;
  // The escape begun but not yet complete: "=", then a hex digit, blanks or
  // a CR as they came.
  std::string pending_;
};

// Decodes a whole quoted-printable text; with headerUnderscore "_" gives a
// space (the Q form of encoded words). The defects are dropped.
std::string DecodeQuotedPrintable(std::string_view text, bool headerUnderscore);
