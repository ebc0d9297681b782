#include "message/IdOutgoingText.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "message/IdCoderHeader.h"
#include "platform/CodePageConversion.h"

namespace {

// CP950 codes that readers of Big5 do not read as CP950 does: the euro
// sign, and symbols their table maps to other characters.
constexpr std::array<uint16_t, 12> kBig5Misread = {0xA145, 0xA14E, 0xA1C2, 0xA1E3,
                                                   0xA1F2, 0xA1F3, 0xA241, 0xA242,
                                                   0xA244, 0xA246, 0xA247, 0xA3E1};

bool Big5ReadersRead(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = CharLength(bytes, i, TCodePage::cpBig5);
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (length == 1) {
      if (lead >= 0x80) return false;
    } else {
      const auto code = static_cast<uint16_t>(lead << 8 | static_cast<unsigned char>(bytes[i + 1]));
      if (std::find(kBig5Misread.begin(), kBig5Misread.end(), code) != kBig5Misread.end()) {
        return false;
      }
      // The CP950 additions after the last Big5 character, and the private
      // use rows, which Big5 readers take for kana and other symbols.
      if (code >= 0xF9D6 || (code >= 0xC6A1 && code <= 0xC8FE)) return false;
      if (lead >= 0xFA || (lead >= 0x81 && lead <= 0xA0)) return false;
    }
    i += length;
  }
  return true;
}

// Bytes that a double-byte reader takes as no character of its own.
bool HasSingleByte(std::string_view bytes, TCodePage codePage, unsigned char byte) {
  for (size_t i = 0; i < bytes.size(); i += CharLength(bytes, i, codePage)) {
    if (CharLength(bytes, i, codePage) == 1 && static_cast<unsigned char>(bytes[i]) == byte) {
      return true;
    }
  }
  return false;
}

bool HasDoubleByte(std::string_view bytes, TCodePage codePage, uint16_t code) {
  for (size_t i = 0; i < bytes.size(); i += CharLength(bytes, i, codePage)) {
    if (CharLength(bytes, i, codePage) == 2 &&
        (static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1])) ==
            code) {
      return true;
    }
  }
  return false;
}

bool ReadersRead(std::string_view bytes, TCodePage codePage) {
  switch (codePage) {
    case TCodePage::cpBig5:
      return Big5ReadersRead(bytes);
    case TCodePage::cpGbk:
      return !HasSingleByte(bytes, codePage, 0x80);
    case TCodePage::cpEucKr:
      return !HasDoubleByte(bytes, codePage, 0xA2E8);
    case TCodePage::cpShiftJis:
      // What JIS X 0208 lacks becomes "?" on the way to ISO-2022-JP.
      return std::count(bytes.begin(), bytes.end(), '?') ==
             [&] {
               const std::string jis = ShiftJisToJis(bytes);
               return std::count(jis.begin(), jis.end(), '?');
             }();
    case TCodePage::cpWestern:
      return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 && byte <= 0x9F;
      });
    case TCodePage::cpUtf8:
      return true;
  }
  return false;
}

bool HoldsPrivateUse(std::string_view utf8) {
  // U+E000 to U+F8FF: EE 80 80 to EF A3 BF.
  for (size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto first = static_cast<unsigned char>(utf8[i]);
    const auto second = static_cast<unsigned char>(utf8[i + 1]);
    if (first == 0xEE || (first == 0xEF && second <= 0xA3)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> OutgoingText(std::string_view utf8, TCodePage codePage) {
  if (codePage == TCodePage::cpUtf8) return std::string(utf8);
  // A character the code page lacks becomes "?", which reads back as
  // another text.
  std::string bytes = Utf8ToCodePage(utf8, codePage);
  if (CodePageToUtf8(bytes, codePage) != utf8) return std::nullopt;
  if (HoldsPrivateUse(utf8) || !ReadersRead(bytes, codePage)) return std::nullopt;
  return bytes;
}
