#pragma once

#include <cstdint>
#include <string>

#include "platform/IdException.h"
#include "platform/StringList.h"

// A reply code the caller did not accept. The message is the reply's text
// lines, each followed by CR LF; ReplyCode is the reply's numeric code (0
// when its code was not a number).
class EIdProtocolReplyError : public EIdException {
 public:
  EIdProtocolReplyError(std::string message, int replyCode)
      : EIdException(std::move(message)), replyCode_(replyCode) {}
  int ReplyCode() const { return replyCode_; }
  // A 4xx reply: the server asks to be tried again later.
  bool Transient() const noexcept override { return replyCode_ >= 400 && replyCode_ < 500; }

 private:
  int replyCode_;
};

// A command text that holds CR, LF or NUL: sent, it would become more than
// one command line, so it is refused before anything is sent.
HONGYAN_DECLARE_EXCEPTION(EIdCommandInjection, EIdException);

// One reply of a line protocol: a three-character code and one text line
// per reply line.
class TIdRFCReply {
 public:
  TIdRFCReply() = default;

  int NumericCode() const { return numericCode_; }
  // A code above 0 also becomes TextCode.
  void SetNumericCode(int value);
  const TStringList& Text() const { return text_; }
  TStringList& Text() { return text_; }
  void SetText(const TStringList& lines) { text_.Assign(lines); }
  const std::string& TextCode() const { return textCode_; }
  // A non-empty code also sets NumericCode: its integer value, or 0 when it
  // is not a number.
  void SetTextCode(std::string value);

  void ResetReply();
  // The code is the first line's first three characters (four when the
  // fourth is not "-"), trimmed; each line gives a text line from its fifth
  // character on.
  void ParseReply(const TStringList& lines);
  void Assign(const TIdRFCReply& source);

 private:
  int numericCode_ = 0;
  TStringList text_;
  std::string textCode_;
};
