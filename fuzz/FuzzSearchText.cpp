// The text of mail as search sees it, on any bytes: FoldForSearch,
// SearchTokens and HtmlToText.
//
// Folding gives UTF-8; tokens are non-empty, in order, and point at bytes
// of the input; a gap token stands only between two other tokens. The
// text of HTML is UTF-8 without NUL and never more than one empty line in
// a row.

#include <unicode/utf8.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "store/IdHtmlText.h"
#include "store/IdSearchTokenizer.h"
#include "store/IdTextFold.h"

namespace {

bool IsUtf8(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t index = 0; index < length;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), index, length, c);
    if (c < 0) return false;
  }
  return true;
}

void CheckTokens(std::string_view text) {
  const std::string folded = FoldForSearch(text);
  FUZZ_CHECK(IsUtf8(folded), "folded [" + Escaped(folded) + "] of [" + Escaped(text) + "]");
  const std::vector<TIdSearchToken> tokens = SearchTokens(text);
  size_t previousBegin = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TIdSearchToken& token = tokens[i];
    const std::string detail = "token " + std::to_string(i) + " of [" + Escaped(text) + "]";
    FUZZ_CHECK(!token.Text.empty() && IsUtf8(token.Text), detail);
    FUZZ_CHECK(token.Begin <= token.End && token.End <= text.size(), detail);
    FUZZ_CHECK(token.Begin >= previousBegin, detail);
    previousBegin = token.Begin;
    if (token.Text == kSearchGapToken) {
      FUZZ_CHECK(i > 0 && i + 1 < tokens.size() && tokens[i - 1].Text != kSearchGapToken, detail);
    }
  }
}

void CheckHtml(std::string_view html) {
  const std::string text = HtmlToText(html);
  const std::string detail = "text [" + Escaped(text) + "] of [" + Escaped(html) + "]";
  FUZZ_CHECK(IsUtf8(text), detail);
  FUZZ_CHECK(text.find('\0') == std::string::npos, detail);
  FUZZ_CHECK(text.find("\n\n\n") == std::string::npos, detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const bool html = input.Byte() & 1;
  const std::string_view text = input.Rest();
  if (html) {
    CheckHtml(text);
  } else {
    CheckTokens(text);
  }
  return 0;
}
