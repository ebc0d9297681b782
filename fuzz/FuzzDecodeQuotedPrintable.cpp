// The quoted-printable decoder on any text, in body or encoded-word form:
// decoded whole, in blocks cut anywhere and one byte at a time it gives the
// same bytes and defects, never more bytes than characters. On what the
// encoder wrote (soft breaks CR LF, or LF as some mailers turn them) it
// gives the bytes back without a defect.

#include <string>

#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "fuzz/FuzzDecoderSupport.h"

namespace {

std::string SoftBreaksAsLF(const std::string& encoded) {
  std::string lines;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (!(encoded[i] == '\r' && i > 0 && encoded[i - 1] == '=' && i + 1 < encoded.size() &&
          encoded[i + 1] == '\n'))
      lines += encoded[i];
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  const TCutChoice cuts(input);
  const std::string bytes(input.Rest());
  TIdDecoderQuotedPrintable decoder((mode & 4) != 0);

  if (mode & 1) {
    const TDecoded decoded = CheckSplitsAgree(decoder, bytes, cuts);
    FUZZ_CHECK(decoded.Bytes.size() <= bytes.size(), Describe(decoded));
    return 0;
  }
  if (decoder.HeaderUnderscore() && bytes.find('_') != std::string::npos) return 0;
  std::string encoded = TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(bytes);
  if (mode & 2) encoded = SoftBreaksAsLF(encoded);
  const TDecoded decoded = CheckSplitsAgree(decoder, encoded, cuts);
  FUZZ_CHECK((decoded == TDecoded{bytes, {}}), Describe(decoded) + "\nfrom " + Escaped(encoded));
  return 0;
}
