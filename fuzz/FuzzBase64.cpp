// The Base64 encoder on any bytes: whole, through EncodeStream with all
// bytes, or piece by piece with a byte count that is a multiple of 3 (as
// the message part encoder asks for 57); an uneven byte count must raise
// "Uneven size in Encode." before reading anything. Each output is decoded
// by the strict decoder below, written here without the encoder's help.

#include <string>

#include "coders/IdCoderMIME.h"
#include "fuzz/FuzzSupport.h"
#include "platform/IdException.h"
#include "platform/Stream.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kEncoderReadBlock = 3 * 1024;

// RFC 4648 decoding that accepts only the canonical form: whole groups of
// four, padding only at the end, unused bits zero.
void CheckDecodesTo(const std::string& encoded, std::string_view original) {
  const auto detail = [&] {
    return "input  [" + Escaped(original) + "]\noutput [" + Escaped(encoded) + "]";
  };
  FUZZ_CHECK(encoded.size() == (original.size() + 2) / 3 * 4, detail());
  std::string decoded;
  for (size_t group = 0; group < encoded.size(); group += 4) {
    const bool last = group + 4 == encoded.size();
    const size_t padding = last ? (encoded[group + 3] == '=') + (encoded[group + 2] == '=') : 0;
    FUZZ_CHECK(padding == 0 || encoded[group + 3] == '=', detail());
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = encoded[group + i];
      size_t value = 0;
      if (i < 4 - padding) {
        value = kAlphabet.find(c);
        FUZZ_CHECK(value != std::string_view::npos, detail());
      }
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    const size_t bytes = 3 - padding;
    FUZZ_CHECK((bits & ((1u << (8 * padding)) - 1)) == 0, detail());
    for (size_t i = 0; i < bytes; ++i) decoded += static_cast<char>(bits >> (16 - 8 * i));
  }
  FUZZ_CHECK(decoded == original, detail() + "\ndecoded [" + Escaped(decoded) + "]");
}

std::string Filler(TFuzzInput& input) {
  if (input.Choice(16) != 15) return {};  // an input that has run out reads 0
  return std::string(kEncoderReadBlock - input.Choice(8), static_cast<char>(input.Byte()));
}

void EncodeInPieces(const std::string& bytes, int64_t pieceSize) {
  TIdEncoderMIME encoder;
  TMemoryStream source(bytes);
  for (size_t start = 0; start < bytes.size(); start += static_cast<size_t>(pieceSize)) {
    CheckDecodesTo(encoder.EncodeStream(source, pieceSize),
                   std::string_view(bytes).substr(start, static_cast<size_t>(pieceSize)));
  }
  FUZZ_CHECK(encoder.EncodeStream(source, pieceSize).empty(), "after the end");
}

void EncodeUneven(const std::string& bytes, int64_t byteCount) {
  TIdEncoderMIME encoder;
  TMemoryStream source(bytes);
  source.SetPosition(static_cast<int64_t>(bytes.size() / 2));
  const int64_t position = source.Position();
  try {
    encoder.EncodeStream(source, byteCount);
  } catch (const EIdException& error) {
    FUZZ_CHECK(error.Message() == "Uneven size in Encode.", error.Message());
    FUZZ_CHECK(source.Position() == position, "position moved");
    return;
  }
  FUZZ_CHECK(false, "uneven byte count " + std::to_string(byteCount) + " accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  const size_t count = input.Byte();
  std::string bytes = Filler(input);
  bytes += input.Rest();

  switch (mode % 4) {
    case 0:
      CheckDecodesTo(TIdEncoder::EncodeText<TIdEncoderMIME>(bytes), bytes);
      break;
    case 1: {
      TIdEncoderMIME encoder;
      TMemoryStream source(bytes);
      CheckDecodesTo(encoder.EncodeStream(source, TIdEncoder::kAllBytes), bytes);
      FUZZ_CHECK(source.Position() == source.Size(), "not all read");
      break;
    }
    case 2:
      EncodeInPieces(bytes, static_cast<int64_t>(3 * (1 + count % 64)));
      break;
    case 3:
      EncodeUneven(bytes, static_cast<int64_t>(3 * count + 1 + count % 2));
      break;
  }
  return 0;
}
