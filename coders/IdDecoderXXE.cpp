/*
 * Builds the value table of the xxencode alphabet and hands it to the shared line decoder.
 */
#include "coders/IdDecoderXXE.h"

namespace {

constexpr std::array<unsigned char, 256> MakeXXEValues() {
  constexpr std::string_view kAlphabet =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::array<unsigned char, 256> values{};
  values.fill(0xFF);
  // A character's place is its value: '+' is 0, '0' is 2, 'A' is 12, 'z' is 63.
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}

constexpr std::array<unsigned char, 256> kXXEValues = MakeXXEValues();

}  // namespace

TIdDecoderXXE::TIdDecoderXXE() : TIdDecoderUUEBase(kXXEValues, "XXE") {}
