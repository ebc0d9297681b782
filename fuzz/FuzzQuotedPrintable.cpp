// The quoted-printable encoder on any bytes, whole or piece by piece, with
// an optional run of filler before the data so that it straddles the
// encoder's internal read size. Each piece's output is decoded again by
// the strict decoder below, written here without the encoder's help, and
// must give the piece back; every escape must be one that is needed, every
// output line at most 75 characters, and no blank may end a line.

#include <algorithm>
#include <string>
#include <vector>

#include "coders/IdCoderQuotedPrintable.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Stream.h"

namespace {

constexpr size_t kEncoderReadPiece = 8192;
constexpr size_t kLongestOutputLine = 75;  // 71 characters, an escape of 3, and "="
constexpr size_t kSoftBreakColumn = 72;    // a soft break comes only after this many

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Bytes that pass unchanged: printable ASCII except "=". Blanks pass too,
// unless a line end follows them.
bool PassesUnchanged(unsigned char byte) {
  return byte >= 33 && byte <= 126 && byte != '=';
}

class TDecoder {
 public:
  TDecoder(const std::string& encoded, std::string_view original)
      : encoded_(encoded), original_(original) {}

  // Decodes, checking the form of the output on the way, and compares with
  // the original.
  void Run() {
    for (size_t i = 0; i < encoded_.size();) i = Step(i);
    Check(column_ <= kLongestOutputLine, "line too long");
    Check(decoded_ == original_, "decodes differently");
    for (size_t i = 0; i < decoded_.size(); ++i) {
      const bool lineEndNext = i + 1 < decoded_.size() && IsLineEnd(decoded_[i + 1]);
      if (IsBlank(decoded_[i])) {
        Check(escaped_[i] == lineEndNext, "blank", i);
      } else if (PassesUnchanged(static_cast<unsigned char>(decoded_[i])) ||
                 IsLineEnd(decoded_[i])) {
        Check(!escaped_[i], "needless escape", i);
      } else {
        Check(escaped_[i], "unescaped byte", i);
      }
    }
    if (!original_.empty() && original_.back() == '\n') {
      Check(!encoded_.empty() && encoded_.back() == '\n', "line end lost at the end");
    }
  }

 private:
  size_t Step(size_t i) {
    const char c = encoded_[i];
    if (IsLineEnd(c)) {
      Check(column_ <= kLongestOutputLine, "line too long");
      column_ = 0;
      Emit(c, false);
      return i + 1;
    }
    if (c != '=') {
      const auto byte = static_cast<unsigned char>(c);
      Check(PassesUnchanged(byte) || IsBlank(c), "raw byte in output", i);
      ++column_;
      Emit(c, false);
      return i + 1;
    }
    const std::string_view after = std::string_view(encoded_).substr(i + 1);
    if (after.empty() || after.substr(0, 2) == "\r\n") {
      // A soft break: "=" CR LF, or "=" alone at the very end.
      Check(column_ >= kSoftBreakColumn, "early soft break", i);
      Check(column_ + 1 <= kLongestOutputLine, "line too long");
      column_ = 0;
      return i + 1 + std::min<size_t>(after.size(), 2);
    }
    Check(after.size() >= 2 && HexValue(after[0]) >= 0 && HexValue(after[1]) >= 0, "bad escape", i);
    column_ += 3;
    Emit(static_cast<char>(HexValue(after[0]) * 16 + HexValue(after[1])), true);
    return i + 3;
  }

  void Emit(char byte, bool escaped) {
    decoded_ += byte;
    escaped_.push_back(escaped);
  }

  // what names the fault; at is the position it was found at.
  void Check(bool condition, const char* what, size_t at = 0) const {
    FUZZ_CHECK(condition, std::string(what) + " at " + std::to_string(at) + "\ninput  [" +
                              Escaped(original_) + "]\noutput [" + Escaped(encoded_) +
                              "]\ndecoded [" + Escaped(decoded_) + "]");
  }

  const std::string& encoded_;
  std::string_view original_;
  std::string decoded_;
  std::vector<bool> escaped_;
  size_t column_ = 0;
};

// Filler that brings the data close to the encoder's read size, so that a
// blank and the line end after it can fall into different reads.
std::string Filler(TFuzzInput& input) {
  if (input.Choice(16) != 15) return {};  // an input that has run out reads 0
  static constexpr char kFillers[] = {'a', ' ', '\r', '\n', '=', '\t', '\xE9', '.'};
  const char filler = kFillers[input.Choice(sizeof kFillers)];
  return std::string(kEncoderReadPiece - input.Choice(8), filler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const size_t pieceSize = input.Byte();  // 0: all at once through EncodeText
  std::string bytes = Filler(input);
  bytes += input.Rest();

  if (pieceSize == 0) {
    const std::string encoded = TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(bytes);
    TDecoder(encoded, bytes).Run();
    return 0;
  }
  // As a caller that encodes a stream piece by piece: each call's output
  // stands alone.
  TIdEncoderQuotedPrintable encoder;
  TMemoryStream source(bytes);
  for (size_t start = 0; start < bytes.size(); start += pieceSize) {
    const std::string encoded = encoder.EncodeStream(source, static_cast<int64_t>(pieceSize));
    TDecoder(encoded, std::string_view(bytes).substr(start, pieceSize)).Run();
  }
  FUZZ_CHECK(encoder.EncodeStream(source, static_cast<int64_t>(pieceSize)).empty(),
             "after the end");
  return 0;
}
