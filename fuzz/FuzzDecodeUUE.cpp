// The UUE and XXE decoders on any lines: decoded whole, in blocks cut
// anywhere and one byte at a time they give the same bytes and defects,
// never more than 63 bytes a line. On the lines the encoders wrote, of any
// byte count up to 63 and ending in CR LF or LF, they give the bytes back
// without a defect.

#include <algorithm>
#include <string>

#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "coders/IdDecoderUUE.h"
#include "coders/IdDecoderXXE.h"
#include "fuzz/FuzzDecoderSupport.h"
#include "platform/Stream.h"

namespace {

template <class TEncoder, class TDecoder>
void Run(uint8_t mode, const TCutChoice& cuts, const std::string& bytes) {
  TDecoder decoder;
  if (mode & 2) {
    const TDecoded decoded = CheckSplitsAgree(decoder, bytes, cuts);
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    FUZZ_CHECK(decoded.Bytes.size() <= 63 * lines, Describe(decoded));
    return;
  }
  const int64_t lineBytes = 3 * (1 + (mode >> 3) % 21);  // 3 to 63
  const std::string lineEnd = mode & 4 ? "\r\n" : "\n";
  TEncoder encoder;
  TMemoryStream source(bytes);
  std::string lines;
  while (source.Position() < source.Size())
    lines += encoder.EncodeStream(source, lineBytes) + lineEnd;
  lines += encoder.EncodeStream(source, lineBytes) + lineEnd;
  const TDecoded decoded = CheckSplitsAgree(decoder, lines, cuts);
  FUZZ_CHECK((decoded == TDecoded{bytes, {}}), Describe(decoded) + "\nfrom " + Escaped(lines));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  const TCutChoice cuts(input);
  const std::string bytes(input.Rest());
  if (mode & 1) {
    Run<TIdEncoderXXE, TIdDecoderXXE>(mode, cuts, bytes);
  } else {
    Run<TIdEncoderUUE, TIdDecoderUUE>(mode, cuts, bytes);
  }
  return 0;
}
