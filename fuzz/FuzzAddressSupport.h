#pragma once

// Address items that formatting and parsing must carry unchanged, built
// from fuzz input, and the checks shared by the address targets.

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "message/IdEMailAddress.h"
#include "platform/SysUtils.h"

inline constexpr std::string_view kFuzzAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";

// Maps each byte of raw into chars.
inline std::string MapInto(std::string_view raw, std::string_view chars) {
  std::string mapped(raw.size(), '\0');
  for (size_t i = 0; i < raw.size(); ++i) {
    mapped[i] = chars[static_cast<unsigned char>(raw[i]) % chars.size()];
  }
  return mapped;
}

inline std::string PrintableAscii(char from) {
  std::string chars;
  for (int c = from; c < 127; ++c) chars += static_cast<char>(c);
  return chars;
}

// A display name of printable ASCII without blanks at its ends or two
// blanks in a row (a plain name's blanks are separators and collapse).
inline std::string RoundTripName(std::string_view raw) {
  const std::string mapped = MapInto(raw, PrintableAscii(' '));
  std::string name;
  for (const char c : mapped) {
    if (c == ' ' && (name.empty() || name.back() == ' ')) continue;
    name += c;
  }
  if (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// local@domain. The local part is either atoms and full stops, written as
// it is, or any printable ASCII without a full stop, which formatting puts
// in quotes. (A local part whose first odd character is a full stop is
// written unquoted whatever follows, and comes back cut short.)
inline std::string RoundTripAddress(TFuzzInput& input) {
  const bool dotAtom = input.Byte() & 1;
  std::string local;
  if (dotAtom) {
    local = MapInto(input.ShortString(), std::string(kFuzzAtomChars) + ".");
  } else {
    local = MapInto(input.ShortString(), PrintableAscii('!'));
    for (char& c : local) {
      if (c == '.') c = '_';
    }
  }
  const std::string domain = MapInto(input.ShortString(), std::string(kFuzzAtomChars) + ".");
  return local + "@" + domain;
}

inline TIdEMailAddressItem RoundTripItem(TFuzzInput& input) {
  TIdEMailAddressItem item;
  item.SetName(RoundTripName(input.ShortString()));
  item.SetAddress(RoundTripAddress(input));
  return item;
}

// What parsing item.Text() must give back: the same pair, but a name that
// is the address in capitals is not written, so it does not come back.
inline void CheckSameItem(const TIdEMailAddressItem& original, const TIdEMailAddressItem& parsed,
                          const std::string& text) {
  const bool nameWritten = original.Name() != UpperCase(original.Address());
  const std::string expectedName = nameWritten ? original.Name() : std::string();
  const auto detail = [&] {
    return "text [" + Escaped(text) + "] address [" + Escaped(original.Address()) + "] -> [" +
           Escaped(parsed.Address()) + "] name [" + Escaped(original.Name()) + "] -> [" +
           Escaped(parsed.Name()) + "]";
  };
  FUZZ_CHECK(parsed.Address() == original.Address(), detail());
  FUZZ_CHECK(parsed.Name() == expectedName, detail());
}

// The one error the parser may raise, and only for an at sign after a
// closing angle bracket.
inline void CheckParseError(const EIdEmailParseError& error, std::string_view text) {
  FUZZ_CHECK(error.Message() == "@ Outside address", error.Message());
  const size_t greaterThan = text.find('>');
  FUZZ_CHECK(greaterThan != std::string_view::npos &&
                 text.find('@', greaterThan) != std::string_view::npos,
             Escaped(text));
}

// Parsing only moves bytes of the text into Address and Name (it drops
// quotes, brackets, comments and escapes); it never makes up a byte.
inline void CheckBytesFromText(const TIdEMailAddressItem& item, std::string_view text) {
  bool inText[256] = {};
  for (const char c : text) inText[static_cast<unsigned char>(c)] = true;
  for (const std::string* field : {&item.Address(), &item.Name()}) {
    for (const char c : *field) {
      FUZZ_CHECK(inText[static_cast<unsigned char>(c)],
                 "text [" + Escaped(text) + "] field [" + Escaped(*field) + "]");
    }
  }
}
