#include "coders/IdDecoderQuotedPrintable.h"

#include <array>
#include <cstring>

namespace {

constexpr unsigned char kNotHex = 0xFF;

constexpr std::array<unsigned char, 256> MakeHexValues() {
  std::array<unsigned char, 256> values{};
  values.fill(kNotHex);
  for (int c = 0; c < 10; ++c) values['0' + c] = c;
  for (int c = 0; c < 6; ++c) values['A' + c] = values['a' + c] = 10 + c;
  return values;
}

constexpr std::array<unsigned char, 256> kHexValues = MakeHexValues();

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Blanks kept after an "=" while waiting for the line end that makes it a
// soft break; a longer run is no soft break, and holding it would let the
// input grow the state without bound.
constexpr size_t kMostPendingBlanks = 64;

}  // namespace

void TIdDecoderQuotedPrintable::Decode(std::string_view in, std::string& out) {
  const size_t start = out.size();
  // An escape gives fewer bytes than it takes, a kept one as many.
  out.resize(start + pending_.size() + in.size());
  char* o = out.data() + start;
  const char* p = in.data();
  const char* const end = p + in.size();

  // The escape a previous block left open; false with c not taken when c
  // ends it as invalid, so that c is read again as an ordinary byte.
  const auto continueEscape = [&](char c) {
    const char last = pending_.back();
    const auto hex = kHexValues[static_cast<unsigned char>(c)];
    if (c == '\n' && (pending_.size() == 1 || last == '\r' || IsBlank(last))) {
      pending_.clear();  // soft line break
      return true;
    }
    if (last != '\r') {
      if (pending_.size() == 1 && hex != kNotHex) {
        pending_ += c;
        return true;
      }
      if (pending_.size() == 2 && !IsBlank(last) && hex != kNotHex) {
        *o++ = static_cast<char>(kHexValues[static_cast<unsigned char>(last)] << 4 | hex);
        pending_.clear();
        return true;
      }
      const bool blanksSoFar = pending_.size() == 1 || IsBlank(last);
      if (blanksSoFar && (c == '\r' || (IsBlank(c) && pending_.size() <= kMostPendingBlanks))) {
        pending_ += c;
        return true;
      }
    }
    AddDefect(kDefectInvalidEscape);
    std::memcpy(o, pending_.data(), pending_.size());
    o += pending_.size();
    pending_.clear();
    return false;
  };

  while (p < end) {
    if (!pending_.empty()) {
      if (continueEscape(*p)) ++p;
      continue;
    }
    if (headerUnderscore_) {
      for (; p < end && *p != '='; ++p) *o++ = *p == '_' ? ' ' : *p;
    } else {
      const auto* escape =
          static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
      const char* runEnd = escape ? escape : end;
      std::memcpy(o, p, static_cast<size_t>(runEnd - p));
      o += runEnd - p;
      p = runEnd;
    }
    if (p == end) break;
    // An escape whole in this block, the common case, needs no state.
    if (end - p >= 3) {
      const unsigned char high = kHexValues[static_cast<unsigned char>(p[1])];
      const unsigned char low = kHexValues[static_cast<unsigned char>(p[2])];
      if ((high | low) != kNotHex) {
        *o++ = static_cast<char>(high << 4 | low);
        p += 3;
        continue;
      }
    }
    pending_.push_back('=');
    ++p;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

void TIdDecoderQuotedPrintable::Finish(std::string& out) {
  // "=" with only blanks or a CR after it at the end of input is a soft
  // break of the last line; "=" and one hex digit is an escape cut short.
  if (pending_.size() == 2 && kHexValues[static_cast<unsigned char>(pending_[1])] != kNotHex) {
    AddDefect(kDefectInvalidEscape);
    out += pending_;
  }
  pending_.clear();
}

void TIdDecoderQuotedPrintable::Reset() {
  ClearDefects();
  pending_.clear();
}

std::string DecodeQuotedPrintable(std::string_view text, bool headerUnderscore) {
  TIdDecoderQuotedPrintable decoder(headerUnderscore);
  return decoder.DecodeText(text);
}
