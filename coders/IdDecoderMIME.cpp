#include "coders/IdDecoderMIME.h"

void TIdDecoderMIME::Decode(std::string_view, std::string&) {}

void TIdDecoderMIME::Finish(std::string&) {}

void TIdDecoderMIME::Reset() {
  ClearDefects();
}

std::string DecodeBase64(std::string_view text) {
  TIdDecoderMIME decoder;
  return decoder.DecodeText(text);
}
