// The UUE and XXE line encoders on any bytes, piece by piece with a byte
// count that is a multiple of 3 and at most 63 (the message part encoders
// ask for 45), or all at once. Each line is decoded by the decoder below,
// written here from the two alphabets without the encoders' help, and must
// give the piece back with a length character that says its size. An
// uneven byte count must raise "Uneven size in Encode."; asking for more
// than a line can say must raise, never give a line no decoder reads.

#include <string>

#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "fuzz/FuzzSupport.h"
#include "platform/IdException.h"
#include "platform/Stream.h"

namespace {

constexpr size_t kLongestLine = 63;
constexpr std::string_view kXxeAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The 6-bit value of c in the scheme's alphabet, or -1.
int ValueOf(char c, bool xxe) {
  if (xxe) {
    const size_t value = kXxeAlphabet.find(c);
    return value == std::string_view::npos ? -1 : static_cast<int>(value);
  }
  if (c == '`') return 0;  // the grave accent stands for 0, not the blank
  if (c > 32 && c < 96) return c - 32;
  return -1;
}

void CheckDecodesTo(const std::string& line, std::string_view original, bool xxe) {
  const auto detail = [&] {
    return std::string(xxe ? "XXE" : "UUE") + "\ninput  [" + Escaped(original) + "]\noutput [" +
           Escaped(line) + "]";
  };
  FUZZ_CHECK(!line.empty(), detail());
  FUZZ_CHECK(ValueOf(line[0], xxe) == static_cast<int>(original.size()), detail());
  FUZZ_CHECK(line.size() == 1 + (original.size() + 2) / 3 * 4, detail());
  std::string decoded;
  for (size_t group = 1; group < line.size(); group += 4) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int value = ValueOf(line[group + i], xxe);
      FUZZ_CHECK(value >= 0, detail());
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    for (size_t i = 0; i < 3; ++i) decoded += static_cast<char>(bits >> (16 - 8 * i));
  }
  // What a short last group does not fill reads as zero bytes.
  FUZZ_CHECK(decoded.substr(0, original.size()) == original, detail());
  FUZZ_CHECK(decoded.find_first_not_of('\0', original.size()) == std::string::npos, detail());
}

template <class TEncoder>
void Run(TFuzzInput& input, bool xxe) {
  const uint8_t mode = input.Byte();
  const int64_t count = input.Byte();
  const std::string bytes(input.Rest());
  TEncoder encoder;
  TMemoryStream source(bytes);

  if (mode % 3 == 0) {
    const int64_t pieceSize = 3 * (count % 22);  // 0 to 63
    if (pieceSize == 0) {
      CheckDecodesTo(encoder.EncodeStream(source, 0), "", xxe);
      FUZZ_CHECK(source.Position() == 0, "position moved");
      return;
    }
    for (size_t start = 0; start < bytes.size(); start += static_cast<size_t>(pieceSize)) {
      CheckDecodesTo(encoder.EncodeStream(source, pieceSize),
                     std::string_view(bytes).substr(start, static_cast<size_t>(pieceSize)), xxe);
    }
    CheckDecodesTo(encoder.EncodeStream(source, pieceSize), "", xxe);
    return;
  }
  const int64_t byteCount = mode % 3 == 1 ? TIdEncoder::kAllBytes : 3 * count + 1 + count % 2;
  try {
    CheckDecodesTo(encoder.EncodeStream(source, byteCount), bytes, xxe);
    FUZZ_CHECK(byteCount == TIdEncoder::kAllBytes && bytes.size() <= kLongestLine,
               "byte count " + std::to_string(byteCount) + " accepted");
  } catch (const EIdException& error) {
    if (byteCount != TIdEncoder::kAllBytes) {
      FUZZ_CHECK(error.Message() == "Uneven size in Encode.", error.Message());
    } else {
      FUZZ_CHECK(bytes.size() > kLongestLine, error.Message());
    }
    FUZZ_CHECK(source.Position() == 0, "position moved");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  if (input.Byte() & 1) {
    Run<TIdEncoderXXE>(input, true);
  } else {
    Run<TIdEncoderUUE>(input, false);
  }
  return 0;
}
