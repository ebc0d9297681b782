#include "net/IdRFCReply.h"

#include "platform/SysUtils.h"

void TIdRFCReply::SetNumericCode(int value) {
  numericCode_ = value;
  if (value > 0) textCode_ = IntToStr(value);
}

void TIdRFCReply::SetTextCode(std::string value) {
  textCode_ = std::move(value);
  if (textCode_.empty()) return;
  // Replies of any code are read in bulk (a fuzzed or hostile server sends
  // nothing else): no exception per code that is not a number.
  if (!TryStrToInt(textCode_, numericCode_)) numericCode_ = 0;
}

void TIdRFCReply::ResetReply() {
  numericCode_ = 0;
  text_.Clear();
  textCode_.clear();
}

void TIdRFCReply::ParseReply(const TStringList& lines) {
  ResetReply();
  if (lines.Empty()) return;
  // "250-ok" gives "250-", which loses its dash below; "250 ok" gives "250 ", which Trim shortens.
  std::string code = Trim(std::string_view(lines[0]).substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(std::move(code));
  for (const std::string& line : lines) {
    text_.Add(line.size() > 4 ? line.substr(4) : std::string());
  }
}

void TIdRFCReply::Assign(const TIdRFCReply& source) {
  // Without this, ResetReply would empty the source before the copy.
  if (&source == this) return;
  ResetReply();
  numericCode_ = source.numericCode_;
  text_.Assign(source.text_);
  textCode_ = source.textCode_;
}
