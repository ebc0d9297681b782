#include "coders/IdDecoderQuotedPrintable.h"

void TIdDecoderQuotedPrintable::Decode(std::string_view, std::string&) {}

void TIdDecoderQuotedPrintable::Finish(std::string&) {}

void TIdDecoderQuotedPrintable::Reset() {
  ClearDefects();
}

std::string DecodeQuotedPrintable(std::string_view text, bool headerUnderscore) {
  TIdDecoderQuotedPrintable decoder(headerUnderscore);
  return decoder.DecodeText(text);
}
