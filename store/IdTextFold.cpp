/*
 * Folds text into the form that search compares. FoldForSearchPieces cuts the input into windows,
 * and FoldWindow cuts a window into ASCII runs and short pieces that can be normalized by
 * themselves. ASCII runs are lowered directly; the rest goes through TPieceFolder, which
 * normalizes with ICU and then replaces characters one by one from OpenCC's table. The table and
 * the normalizer are set up on first use and shared by later calls.
 */
#include "store/IdTextFold.h"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "opencc/Lexicon.hpp"
#include "opencc/MarisaDict.hpp"

#ifndef HONGYAN_OPENCC_DATA_DIR
// A build may define another directory; the character table is looked for directly in it.
#define HONGYAN_OPENCC_DATA_DIR "/usr/share/opencc"
#endif

namespace {

// OpenCC's character table alone: its phrase table would turn words into
// other words (資訊 into 信息), which a search must not do.
constexpr const char* kCharacterTable = HONGYAN_OPENCC_DATA_DIR "/TSCharacters.ocd2";

using TCharacterMap = std::unordered_map<UChar32, std::string>;

// Gives -1 unless text is exactly one valid code point: the index must have reached the end after
// one step, and U8_NEXT itself yields a negative value for malformed bytes.
UChar32 SingleCodePoint(const std::string& text) {
  int32_t index = 0;
  UChar32 c = -1;
  U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), c);
  return index == static_cast<int32_t>(text.size()) ? c : -1;
}

// Both a file that cannot be opened and one that OpenCC cannot read end as EIdTextFoldError, so
// callers have one exception to handle.
TCharacterMap LoadCharacterMap() {
  struct TFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  const std::unique_ptr<FILE, TFileCloser> file(std::fopen(kCharacterTable, "rb"));
  if (!file) {
    throw EIdTextFoldError(std::string("Cannot open the character table ") + kCharacterTable);
  }
  TCharacterMap map;
  try {
    const opencc::MarisaDictPtr dict = opencc::MarisaDict::NewFromFile(file.get());
    for (const auto& entry : *dict->GetLexicon()) {
      const UChar32 key = SingleCodePoint(entry->Key());
      const std::string value = entry->GetDefault();
      // Characters that map to themselves are left out, so a character not found in the map is
      // simply kept.
      if (key >= 0 && value != entry->Key()) map.emplace(key, value);
    }
  } catch (const std::exception& error) {
    throw EIdTextFoldError(std::string("Cannot read the character table ") + kCharacterTable +
                           ": " + error.what());
  }
  return map;
}

// The table is loaded by the first call. If that throws, the static stays uninitialized and the
// next call tries again.
const TCharacterMap& CharacterMap() {
  static const TCharacterMap map = LoadCharacterMap();
  return map;
}

// ICU owns the instance, so it is never deleted here.
const icu::Normalizer2& NfkcCasefold() {
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) throw EIdTextFoldError("Unicode normalization is not available");
    return instance;
  }();
  return *normalizer;
}

void AppendUtf8(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<size_t>(length));
}

// Folds one piece at a time into a buffer it reuses: the string returned by Fold or FoldInert
// holds only until the next call of either. Constructing it loads the tables, so a missing table
// raises its error before the first piece is sent, even for empty input.
class TPieceFolder {
 public:
  TPieceFolder() : normalizer_(NfkcCasefold()), map_(CharacterMap()) {}

  // The folded form of a character that normalization leaves alone and
  // nothing combines with (most Chinese characters).
  const std::string& FoldInert(UChar32 c) {
    folded_.clear();
    AppendSimplified(c);
    return folded_;
  }

  // The folded form of one piece: its code points, invalid bytes already
  // replaced.
  const std::string& Fold(const icu::UnicodeString& piece) {
    folded_.clear();
    // A single ASCII character needs no normalizer: lowering A to Z gives the same result.
    if (piece.length() == 1 && piece[0] < 0x80) {
      const char c = static_cast<char>(piece[0]);
      folded_ += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      return folded_;
    }
    UErrorCode status = U_ZERO_ERROR;
    normalized_.remove();
    normalizer_.normalize(piece, normalized_, status);
    // If normalization fails, the piece goes on as it was, so its text is not lost from the
    // result.
    if (U_FAILURE(status)) normalized_ = piece;
    utf8_.clear();
    normalized_.toUTF8String(utf8_);
    for (int32_t index = 0; index < static_cast<int32_t>(utf8_.size());) {
      UChar32 c = 0;
      // The unchecked macro will do, since toUTF8String writes well-formed UTF-8.
      U8_NEXT_UNSAFE(utf8_.data(), index, c);
      AppendSimplified(c);
    }
    return folded_;
  }

 private:
  void AppendSimplified(UChar32 c) {
    // Below U+2E80, where the CJK blocks begin, the lookup is saved and the character kept.
    const auto found = c < 0x2E80 ? map_.end() : map_.find(c);
    if (found == map_.end()) {
      AppendUtf8(folded_, c);
    } else {
      folded_ += found->second;
    }
  }

  const icu::Normalizer2& normalizer_;
  const TCharacterMap& map_;
  icu::UnicodeString normalized_;
  std::string utf8_;
  std::string folded_;
};

// Folds one window of the input; offsets are those of the whole input,
// from base.
void FoldWindow(std::string_view utf8, size_t base, TPieceFolder& folder,
                const TIdFoldedPieceSink& windowSink) {
  const auto sink = [&](std::string_view folded, size_t begin, size_t end) {
    windowSink(folded, base + begin, base + end);
  };
  const icu::Normalizer2& normalizer = NfkcCasefold();
  icu::UnicodeString piece;
  size_t pieceBegin = 0;
  const auto length = static_cast<int32_t>(utf8.size());
  std::string ascii;
  int32_t index = 0;
  while (index < length) {
    // A run of ASCII folds byte for byte, but for its last character when
    // a mark that may combine with it follows.
    int32_t run = index;
    while (run < length && static_cast<unsigned char>(utf8[run]) < 0x80) ++run;
    if (run < length && run > index) --run;
    // In "cafe" followed by a combining acute accent, the run is cut to "caf" and sent as bytes 0
    // to 3. The "e" waits in piece for its accent, and both are sent as bytes 3 to 6.
    if (run - index > 1) {
      // The piece still waiting comes before the run in the input, so it has to be sent first to
      // keep the pieces in order.
      if (!piece.isEmpty()) {
        sink(folder.Fold(piece), pieceBegin, static_cast<size_t>(index));
        piece.remove();
      }
      ascii.assign(utf8.data() + index, static_cast<size_t>(run - index));
      for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      sink(ascii, static_cast<size_t>(index), static_cast<size_t>(run));
      index = run;
      continue;
    }
    const int32_t begin = index;
    UChar32 c = 0;
    U8_NEXT(utf8.data(), index, length, c);
    // The piece still covers the malformed bytes it came from, though U+FFFD takes three bytes.
    if (c < 0) c = 0xFFFD;
    // The waiting piece is complete only when c cannot combine with it; it ends where c begins.
    if (!piece.isEmpty() && normalizer.hasBoundaryBefore(c)) {
      sink(folder.Fold(piece), pieceBegin, static_cast<size_t>(begin));
      piece.remove();
    }
    // An inert character neither changes nor combines, so it is sent at once without the
    // normalizer.
    if (piece.isEmpty() && normalizer.isInert(c)) {
      sink(folder.FoldInert(c), static_cast<size_t>(begin), static_cast<size_t>(index));
      continue;
    }
    if (piece.isEmpty()) pieceBegin = static_cast<size_t>(begin);
    piece.append(c);
  }
  if (!piece.isEmpty()) sink(folder.Fold(piece), pieceBegin, utf8.size());
}

// Where a window that would end at end ends: at an ASCII byte, before
// which nothing combines, else at the start of a character.
size_t WindowEnd(std::string_view utf8, size_t end) {
  if (end >= utf8.size()) return utf8.size();
  // Looks for an ASCII byte in the 256 bytes from end on. The byte found opens the next window, so
  // a mark after it stays with it.
  for (size_t at = end; at < utf8.size() && at < end + 256; ++at) {
    if (static_cast<unsigned char>(utf8[at]) < 0x80) return at;
  }
  while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  return end;
}

}  // namespace

void FoldForSearchPieces(std::string_view utf8, const TIdFoldedPieceSink& sink,
                         size_t windowBytes) {
  TPieceFolder folder;
  // The lower bound makes every window advance by at least a byte. The upper one keeps a window's
  // offsets within the int32_t that ICU's macros are used with here.
  windowBytes = std::clamp<size_t>(windowBytes, 1, size_t{1} << 30);
  for (size_t begin = 0; begin < utf8.size();) {
    const size_t end = WindowEnd(utf8, begin + windowBytes);
    FoldWindow(utf8.substr(begin, end - begin), begin, folder, sink);
    begin = end;
  }
}

std::string FoldForSearch(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  FoldForSearchPieces(utf8, [&folded](std::string_view piece, size_t, size_t) { folded += piece; });
  return folded;
}
