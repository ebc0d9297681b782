// Setting and reading an address item's Text: any bytes parse without a
// crash and raise nothing but "@ Outside address"; a well-formed item
// formatted and parsed again comes back unchanged. Under each code page.

#include "fuzz/FuzzAddressSupport.h"

namespace {

void ParseAnyText(std::string_view text) {
  TIdEMailAddressItem item;
  try {
    item.SetText(text);
  } catch (const EIdEmailParseError& error) {
    CheckParseError(error, text);
  }
  // Also after an error: what was parsed so far stays and must format.
  CheckBytesFromText(item, text);
  const std::string formatted = item.Text();
  TIdEMailAddressItem reparsed;
  try {
    reparsed.SetText(formatted);
  } catch (const EIdEmailParseError& error) {
    CheckParseError(error, formatted);
  }
}

void FormatAndParse(TFuzzInput& input) {
  const TIdEMailAddressItem original = RoundTripItem(input);
  const std::string text = original.Text();
  TIdEMailAddressItem parsed;
  parsed.SetText(text);  // must not raise: the text is well formed
  CheckSameItem(original, parsed, text);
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
