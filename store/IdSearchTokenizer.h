#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdException.h"

struct sqlite3;

// Raised when a database offers no full-text search to register with.
HONGYAN_DECLARE_EXCEPTION(EIdSearchTokenizerError, EIdException);

// What the index holds and a query looks for, token by token. Text is
// folded first (FoldForSearch); then every Chinese, Japanese or Korean
// character (Han, Kana, Hangul, Bopomofo) is a token of its own, and every
// run of other letters, digits and marks is a word token. Everything else
// separates tokens.
//
// A run of CJK characters is therefore found as a phrase of one-character
// tokens: exactly, wherever it stands, one character included, with no
// word segmentation to miss it. So that the phrase 郵件 is not found in
// "郵，件", "郵 件" or "郵\n\n件", a gap token stands between two tokens
// where one of them is a CJK character and anything but one line break
// lies between them (a line break alone joins the two halves of a wrapped
// line of Chinese text; a blank line ends a paragraph). Latin words are matched as whole words, punctuation between them
// ignored as usual.
struct TIdSearchToken {
  std::string Text;  // folded
  size_t Begin = 0;  // the input bytes [Begin, End) the token stands for
  size_t End = 0;
  bool operator==(const TIdSearchToken&) const = default;
};

// The gap token: no folded text can make it.
inline constexpr std::string_view kSearchGapToken = "\x01";
// What stands between two items of one column (addresses, text parts,
// attachment names), so that no run is found across two of them.
inline constexpr std::string_view kSearchItemSeparator = "\n\n";

// Receives each token in order.
using TIdSearchTokenSink = std::function<void(std::string_view text, size_t begin, size_t end)>;

void TokenizeForSearch(std::string_view utf8, const TIdSearchTokenSink& sink);
std::vector<TIdSearchToken> SearchTokens(std::string_view utf8);

// Registers the tokenizer above with db's full-text search under the name
// "hongyan" (tables say tokenize='hongyan'). Raises EIdSearchTokenizerError
// when db has no full-text search.
void RegisterSearchTokenizer(sqlite3* db);
