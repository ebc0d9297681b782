#include "coders/IdDecoderUUE.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeUUEValues() {
  std::array<unsigned char, 256> values{};
  values.fill(0xFF);
  // The mask folds 96 onto the value of the blank: (96 - 32) & 63 is 0, while 'M' (77) gives 45.
  for (int c = 32; c <= 96; ++c) values[c] = (c - 32) & 63;
  return values;
}

constexpr std::array<unsigned char, 256> kUUEValues = MakeUUEValues();

}  // namespace

TIdDecoderUUEBase::TIdDecoderUUEBase(const std::array<unsigned char, 256>& values, std::string name)
    : values_(values), name_(std::move(name)) {}

void TIdDecoderUUEBase::Decode(std::string_view in, std::string& out) {
  while (!in.empty()) {
    const size_t lineEnd = in.find('\n');
    const std::string_view piece = in.substr(0, lineEnd);
    // Holds at most 86 characters, one more than kLongestLine, so that a full line still has room
    // for its CR and input without line feeds cannot grow line_. With 80 held, at most 6 more are
    // taken.
    line_.append(piece.substr(0, kLongestLine + 1 - std::min(line_.size(), kLongestLine + 1)));
    if (lineEnd == std::string_view::npos) break;
    DecodeLine(out);
    in.remove_prefix(lineEnd + 1);
  }
}

void TIdDecoderUUEBase::Finish(std::string& out) {
  if (!line_.empty()) DecodeLine(out);
}

void TIdDecoderUUEBase::Reset() {
  ClearDefects();
  line_.clear();
}

bool TIdDecoderUUEBase::LooksEncoded(std::string_view line) const {
  if (line.empty()) return false;
  const unsigned char length = values_[static_cast<unsigned char>(line[0])];
  if (length == kNoValue || length == 0) return false;
  const size_t characters = line.size() - 1;
  return characters >= (length * 4u + 2) / 3 && characters <= (length + 2u) / 3 * 4 + 1 &&
         std::none_of(line.begin() + 1, line.end(),
                      [this](char c) { return values_[static_cast<unsigned char>(c)] == kNoValue; });
}

void TIdDecoderUUEBase::DecodeLine(std::string& out) {
  std::string_view line = line_;
  // A CR is kept only as the last character of a line that fits.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = line.substr(0, kLongestLine);
  if (line.empty()) {
    line_.clear();
    return;  // a zero-length line whose blank was lost
  }
  const unsigned char length = values_[static_cast<unsigned char>(line[0])];
  if (length == kNoValue) {
    AddDefect(name_ + ": line with an invalid length character skipped");
    line_.clear();
    return;
  }
  // The fewest characters that carry length bytes; encoders also write the
  // rest of the last group, which may then be missing.
  const std::string_view data = line.substr(1);
  // This is length * 8 / 6 rounded up: 1 byte needs 2 characters, 2 need 3, 45 need 60.
  if (data.size() < (length * 4u + 2) / 3) AddDefect(name_ + ": line shorter than its length");

  const size_t start = out.size();
  // The loop writes whole groups of three, so out first gets room for them and is cut back
  // afterwards: a length of 4 makes room for 6 bytes and keeps 4.
  out.resize(start + (length + 2u) / 3 * 3);
  char* o = out.data() + start;
  for (size_t group = 0; group * 3 < length; ++group) {
    uint32_t bits = 0;
    for (size_t i = group * 4; i < group * 4 + 4; ++i) {
      unsigned char value = i < data.size() ? values_[static_cast<unsigned char>(data[i])] : 0;
      if (value == kNoValue) {
        AddDefect(name_ + ": characters outside the alphabet read as zero");
        value = 0;
      }
      bits = bits << 6 | value;
    }
    *o++ = static_cast<char>(bits >> 16);
    *o++ = static_cast<char>(bits >> 8);
    *o++ = static_cast<char>(bits);
  }
  out.resize(start + length);
  // Cleared last, because line and data are views into line_.
  line_.clear();
}

TIdDecoderUUE::TIdDecoderUUE() : TIdDecoderUUEBase(kUUEValues, "UUE") {}

bool ParseUUEBeginLine(std::string_view line, int& mode, std::string& name) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  constexpr std::string_view kBegin = "begin";
  if (!line.starts_with(kBegin)) return false;
  line.remove_prefix(kBegin.size());
  const auto skipBlanks = [&line] {
    const size_t blanks = std::min(line.find_first_not_of(" \t"), line.size());
    line.remove_prefix(blanks);
    return blanks > 0;
  };
  if (!skipBlanks()) return false;  // "begin-base64" and the like
  // At most six octal digits, so the mode always fits in an int.
  const size_t digits = std::min(line.find_first_not_of("01234567"), line.size());
  if (digits == 0 || digits > 6) return false;
  int value = 0;
  // "644" runs through 6 and 52 to 420.
  for (const char digit : line.substr(0, digits)) value = value * 8 + (digit - '0');
  line.remove_prefix(digits);
  if (!skipBlanks() || line.empty()) return false;
  // Set only after every check has passed, so a false result leaves the caller's mode and name as
  // they were.
  mode = value;
  name = std::string(line);
  return true;
}
