#include "coders/IdCoderQuotedPrintable.h"

#include <algorithm>
#include <array>

namespace {

constexpr int64_t kReadPiece = 8192;
constexpr int kLongestLine = 71;  // a soft break follows once a line is longer

enum TByteClass : unsigned char { bcLiteral, bcEscape, bcBlank, bcLineEnd };

constexpr std::array<TByteClass, 256> MakeByteClasses() {
  std::array<TByteClass, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    if (b == '\t' || b == ' ') {
      classes[b] = bcBlank;
    } else if (b == '\r' || b == '\n') {
      classes[b] = bcLineEnd;
    } else if (b >= 33 && b <= 126 && b != '=') {
      classes[b] = bcLiteral;
    } else {
      classes[b] = bcEscape;
    }
  }
  return classes;
}

constexpr std::array<TByteClass, 256> kByteClasses = MakeByteClasses();
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Room the output may need for the next count bytes: at most three
// characters each, plus a three-character soft break whenever a line has
// grown past 71 characters.
size_t OutputBound(int64_t count) {
  const auto chars = static_cast<size_t>(count) * 3;
  return chars + (chars / (kLongestLine + 1) + 1) * 3;
}

// Encodes the bytes one by one. A blank can only be encoded once the byte
// after it is known, so each byte is held back until the next arrives and
// the last is finished by Finish.
class TQuotedPrintableWriter {
 public:
  explicit TQuotedPrintableWriter(std::string& out) : out_(out) {}

  void Add(const unsigned char* bytes, int64_t count) {
    Reserve(count);
    for (int64_t i = 0; i < count; ++i) {
      if (hasPending_) Put(pending_, bytes[i], false);
      pending_ = bytes[i];
      hasPending_ = true;
    }
  }

  void Finish() {
    if (hasPending_) Put(pending_, 0, true);
    out_.resize(length_);
  }

 private:
  void Reserve(int64_t count) {
    const size_t needed = length_ + OutputBound(count + 1);
    if (out_.size() < needed) out_.resize(std::max(needed, out_.size() * 2));
  }

  void Put(unsigned char byte, unsigned char next, bool last) {
    char* out = out_.data();
    switch (kByteClasses[byte]) {
      case bcLineEnd:
        out[length_++] = static_cast<char>(byte);
        lineLength_ = 0;
        return;
      case bcBlank:
        if (!last && (next == '\r' || next == '\n')) {
          PutEscape(out, byte);
        } else {
          out[length_++] = static_cast<char>(byte);
          ++lineLength_;
        }
        break;
      case bcLiteral:
        out[length_++] = static_cast<char>(byte);
        ++lineLength_;
        break;
      case bcEscape:
        PutEscape(out, byte);
        break;
    }
    if (lineLength_ > kLongestLine) {
      out[length_++] = '=';
      // After the data's last byte the "=" alone ends the text.
      if (!last) {
        out[length_++] = '\r';
        out[length_++] = '\n';
      }
      lineLength_ = 0;
    }
  }

  void PutEscape(char* out, unsigned char byte) {
    out[length_++] = '=';
    out[length_++] = kHexDigits[byte >> 4];
    out[length_++] = kHexDigits[byte & 15];
    lineLength_ += 3;
  }

  std::string& out_;
  size_t length_ = 0;
  int lineLength_ = 0;
  unsigned char pending_ = 0;
  bool hasPending_ = false;
};

}  // namespace

std::string TIdEncoderQuotedPrintable::EncodeStream(TStream& source, int64_t byteCount) {
  const int64_t total = BytesToEncode(source, byteCount);
  std::string result;
  TQuotedPrintableWriter writer(result);
  unsigned char piece[kReadPiece];
  for (int64_t done = 0; done < total;) {
    const int64_t n = std::min(total - done, kReadPiece);
    ReadExactly(source, reinterpret_cast<char*>(piece), n);
    writer.Add(piece, n);
    done += n;
  }
  writer.Finish();
  return result;
}
