// The Base64 decoder on any text: decoded whole, in blocks cut anywhere and
// one byte at a time it gives the same bytes and defects, never more than
// three bytes for four characters. On what the encoder wrote, in lines of
// any width ending in CR LF or LF, it gives the bytes back without a defect.

#include <string>

#include "coders/IdCoderMIME.h"
#include "coders/IdDecoderMIME.h"
#include "fuzz/FuzzDecoderSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  const TCutChoice cuts(input);
  const std::string bytes(input.Rest());
  TIdDecoderMIME decoder;

  if (mode & 1) {
    const TDecoded decoded = CheckSplitsAgree(decoder, bytes, cuts);
    FUZZ_CHECK(decoded.Bytes.size() <= (bytes.size() + 3) / 4 * 3, Describe(decoded));
    return 0;
  }
  const std::string encoded = TIdEncoder::EncodeText<TIdEncoderMIME>(bytes);
  const size_t width = 4 * (1 + (mode >> 2) % 32);
  const std::string lineEnd = mode & 2 ? "\r\n" : "\n";
  std::string lines;
  for (size_t start = 0; start < encoded.size(); start += width)
    lines += encoded.substr(start, width) + lineEnd;
  const TDecoded decoded = CheckSplitsAgree(decoder, lines, cuts);
  FUZZ_CHECK((decoded == TDecoded{bytes, {}}), Describe(decoded) + "\nfrom " + Escaped(lines));
  return 0;
}
