#include "coders/IdDecoderUUE.h"

TIdDecoderUUEBase::TIdDecoderUUEBase(const std::array<unsigned char, 256>& values, std::string name)
    : values_(values), name_(std::move(name)) {}

void TIdDecoderUUEBase::Decode(std::string_view, std::string&) {}

void TIdDecoderUUEBase::Finish(std::string&) {}

void TIdDecoderUUEBase::Reset() {
  ClearDefects();
  line_.clear();
}

namespace {
const std::array<unsigned char, 256> kUUEValues{};
}

TIdDecoderUUE::TIdDecoderUUE() : TIdDecoderUUEBase(kUUEValues, "UUE") {}

bool ParseUUEBeginLine(std::string_view, int& mode, std::string& name) {
  mode = 0;
  name.clear();
  return false;
}
