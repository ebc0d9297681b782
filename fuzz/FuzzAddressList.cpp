// Assigning AddressListText: any bytes split without a crash and raise
// nothing but "@ Outside address"; every item kept reads back as an
// address; a list of well-formed items joined by ", " or "; " parses back
// into the same items. Under each code page.

#include <vector>

#include "fuzz/FuzzAddressSupport.h"

namespace {

constexpr std::string_view kListSpecials = ":;(\", \t";

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Whether text holds a separator of the list parser as a character of its
// own (never the second byte of a double-byte character).
bool HasListSpecial(std::string_view text) {
  for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (kListSpecials.find(text[i]) != std::string_view::npos) return true;
  }
  return false;
}

void CheckItemsAreAddresses(const TIdEMailAddressList& list, std::string_view text) {
  for (int i = 0; i < list.Count(); ++i) {
    const std::string itemText = list[i].Text();
    const std::string_view trimmed = Trimmed(itemText);
    FUZZ_CHECK(!trimmed.empty() && trimmed != "<>",
               "text [" + Escaped(text) + "] item " + std::to_string(i));
  }
}

void ParseAnyText(std::string_view text) {
  TIdEMailAddressList list;
  bool failed = false;
  try {
    list.SetAddressListText(text);
  } catch (const EIdEmailParseError& error) {
    CheckParseError(error, text);
    failed = true;
  }
  size_t separators = 0;
  for (const char c : text) separators += c == ',' || c == ';';
  FUZZ_CHECK(static_cast<size_t>(list.Count()) <= separators + 1, Escaped(text));
  for (int i = 0; i < list.Count(); ++i) CheckBytesFromText(list[i], text);

  if (Trimmed(text).empty()) {
    FUZZ_CHECK(list.Count() == 0, Escaped(text));
  } else if (!HasListSpecial(text)) {
    // One entry, kept whatever it gives, exactly as an item parses it.
    FUZZ_CHECK(list.Count() == 1, Escaped(text));
    TIdEMailAddressItem alone;
    try {
      alone.SetText(TrimLeft(text));
    } catch (const EIdEmailParseError&) {
    }
    FUZZ_CHECK(alone.Address() == list[0].Address() && alone.Name() == list[0].Name(),
               Escaped(text));
  } else if (!failed) {
    CheckItemsAreAddresses(list, text);
  }
}

void FormatAndParse(TFuzzInput& input) {
  const std::string separator = input.Byte() & 1 ? "; " : ", ";
  std::vector<TIdEMailAddressItem> originals(1 + input.Choice(6));
  std::string text;
  for (TIdEMailAddressItem& item : originals) {
    item = RoundTripItem(input);
    if (!text.empty()) text += separator;
    text += item.Text();
  }
  TIdEMailAddressList list;
  list.SetAddressListText(text);  // must not raise: every entry is well formed
  FUZZ_CHECK(static_cast<size_t>(list.Count()) == originals.size(),
             "text [" + Escaped(text) + "] count " + std::to_string(list.Count()));
  for (size_t i = 0; i < originals.size(); ++i) {
    CheckSameItem(originals[i], list[static_cast<int>(i)], text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  SelectCodePage(input);
  if (input.Byte() & 1) {
    FormatAndParse(input);
  } else {
    ParseAnyText(input.Rest());
  }
  return 0;
}
