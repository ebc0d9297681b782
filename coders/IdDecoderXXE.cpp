#include "coders/IdDecoderXXE.h"

namespace {
const std::array<unsigned char, 256> kXXEValues{};
}

TIdDecoderXXE::TIdDecoderXXE() : TIdDecoderUUEBase(kXXEValues, "XXE") {}
