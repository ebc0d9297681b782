#include "coders/IdCoderQuotedPrintable.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <typeinfo>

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

// "=" and the two upper-case hex digits of every byte.
constexpr std::array<std::array<char, 3>, 256> MakeEscapes() {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 3>, 256> escapes{};
  for (int b = 0; b < 256; ++b) escapes[b] = {'=', kHexDigits[b >> 4], kHexDigits[b & 15]};
  return escapes;
}

constexpr std::array<std::array<char, 3>, 256> kEscapes = MakeEscapes();

bool IsLineEnd(unsigned char byte) {
  return kByteClasses[byte] == bcLineEnd;
}

constexpr std::array<bool, 256> MakePassTable() {
  std::array<bool, 256> passes{};
  for (int b = 0; b < 256; ++b)
    passes[b] = kByteClasses[b] == bcLiteral || kByteClasses[b] == bcBlank;
  return passes;
}

constexpr std::array<bool, 256> kPassesUnchanged = MakePassTable();

bool PassesUnchanged(unsigned char byte) {
  return kPassesUnchanged[byte];
}

// Room the output may need for count bytes: at most three characters each,
// plus a three-character soft break whenever a line has grown past 71
// characters.
size_t OutputBound(int64_t count) {
  const auto chars = static_cast<size_t>(count) * 3;
  return chars + (chars / (kLongestLine + 1) + 1) * 3;
}

// Fills an output sized once for the whole data. A blank can only be
// encoded once the byte after it is known, so every call leaves the last
// byte it is given for the next call (as that call's first byte) or for
// Finish.
class TQuotedPrintableWriter {
 public:
  explicit TQuotedPrintableWriter(char* out) : out_(out) {}

  // Encodes bytes[0, count - 1); count is at least 1.
  void AddAllButLast(const unsigned char* bytes, size_t count) {
    const unsigned char* at = bytes;
    const unsigned char* const last = bytes + count - 1;
    while (at < last) {
      const unsigned char byte = *at;
      if (IsLineEnd(byte)) {
        out_[length_++] = static_cast<char>(byte);
        lineLength_ = 0;
        ++at;
      } else if (PassesUnchanged(byte)) {
        at = CopyRun(at, last);
      } else {
        PutEscape(byte);
        ++at;
        BreakIfFull(false);
      }
    }
  }

  // The data's last byte: a blank there stays a blank, and a soft break
  // after it is the "=" alone.
  void Finish(unsigned char byte) {
    if (IsLineEnd(byte)) {
      out_[length_++] = static_cast<char>(byte);
      lineLength_ = 0;
      return;
    }
    if (PassesUnchanged(byte)) {
      out_[length_++] = static_cast<char>(byte);
      ++lineLength_;
    } else {
      PutEscape(byte);
    }
    BreakIfFull(true);
  }

  size_t Length() const { return length_; }

 private:
  // Copies the bytes from at that pass unchanged, up to last or to where
  // the line is full, and returns where the copy stopped. A blank right
  // before a line end is escaped instead, so no line ends in white space.
  const unsigned char* CopyRun(const unsigned char* at, const unsigned char* last) {
    const unsigned char* const limit =
        at + std::min<std::ptrdiff_t>(last - at, kLongestLine + 1 - lineLength_);
    const unsigned char* end = at;
    while (end < limit && PassesUnchanged(*end)) ++end;
    if (kByteClasses[end[-1]] == bcBlank && IsLineEnd(*end)) --end;
    if (end == at) {
      PutEscape(*at);
      BreakIfFull(false);
      return at + 1;
    }
    const auto count = static_cast<size_t>(end - at);
    std::memcpy(out_ + length_, at, count);
    length_ += count;
    lineLength_ += static_cast<int>(count);
    BreakIfFull(false);
    return end;
  }

  void PutEscape(unsigned char byte) {
    std::memcpy(out_ + length_, kEscapes[byte].data(), 3);
    length_ += 3;
    lineLength_ += 3;
  }

  void BreakIfFull(bool afterLastByte) {
    if (lineLength_ <= kLongestLine) return;
    out_[length_++] = '=';
    if (!afterLastByte) {
      out_[length_++] = '\r';
      out_[length_++] = '\n';
    }
    lineLength_ = 0;
  }

  char* out_;
  size_t length_ = 0;
  int lineLength_ = 0;
};

}  // namespace

std::string TIdEncoderQuotedPrintable::EncodeStream(TStream& source, int64_t byteCount) {
  const int64_t total = BytesToEncode(source, byteCount);
  if (total <= 0) return {};
  std::string result(OutputBound(total), '\0');
  TQuotedPrintableWriter writer(result.data());
  // Text handed over in memory (EncodeText) is encoded where it lies. An
  // exact type test: this runs once per text line.
  if (typeid(source) == typeid(TIdReadMemoryStream)) {
    auto* memory = static_cast<TIdReadMemoryStream*>(&source);
    const int64_t position = memory->Position();
    const auto* bytes = reinterpret_cast<const unsigned char*>(memory->Memory() + position);
    writer.AddAllButLast(bytes, static_cast<size_t>(total));
    writer.Finish(bytes[total - 1]);
    memory->SetPosition(position + total);
  } else {
    // piece[0] holds the byte the previous piece left over.
    unsigned char piece[kReadPiece + 1];
    size_t held = 0;
    for (int64_t done = 0; done < total;) {
      const int64_t n = std::min(total - done, kReadPiece);
      ReadExactly(source, reinterpret_cast<char*>(piece + held), n);
      done += n;
      const size_t count = held + static_cast<size_t>(n);
      writer.AddAllButLast(piece, count);
      piece[0] = piece[count - 1];
      held = 1;
    }
    writer.Finish(piece[0]);
  }
  result.resize(writer.Length());
  return result;
}
