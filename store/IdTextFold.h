#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/IdException.h"

// Raised when the Traditional to Simplified tables cannot be loaded.
HONGYAN_DECLARE_EXCEPTION(EIdTextFoldError, EIdException);

// Text as search compares it: Unicode NFKC with case folding (full-width
// "ＡＢＣ１２３" is "abc123", "Straße" is "strasse"), then every Traditional
// Chinese character replaced by its Simplified form, one character at a
// time (資訊 is 资讯, never the phrase 信息). Bytes that are not UTF-8 become
// U+FFFD. Raises EIdTextFoldError when the character tables are missing.
std::string FoldForSearch(std::string_view utf8);

// Receives one piece of folded text and the bytes [begin, end) of the
// input it came from.
using TIdFoldedPieceSink = std::function<void(std::string_view folded, size_t begin, size_t end)>;

// Folds utf8 as FoldForSearch does, piece by piece: a piece is a character
// with the marks that combine with it, or a run of ASCII characters, so the
// folded pieces joined are FoldForSearch(utf8) and each can be traced back
// to the input's bytes. A piece whose folded form is as long as its bytes
// maps onto them byte for byte. The input is read in windows of at most
// windowBytes (and at most 1 GiB), each ending where nothing combines
// across it, so that inputs of any size fold alike.
void FoldForSearchPieces(std::string_view utf8, const TIdFoldedPieceSink& sink,
                         size_t windowBytes = size_t{1} << 30);
