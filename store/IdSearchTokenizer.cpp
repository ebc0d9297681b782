/*
 * Splits text into search tokens and offers the same splitting to SQLite's FTS5 as a tokenizer.
 * Folded pieces of the input go through TTokenBuilder, which collects letters and digits into
 * words, makes each CJK letter a token of its own, and puts a gap token where a separator touches
 * CJK text. Tokens carry byte offsets into the unfolded input. A word is handed on when something
 * ends it, so Finish must follow the last piece.
 */
#include "store/IdSearchTokenizer.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <new>

#include "store/IdTextFold.h"

namespace {

enum class TCharClass { Cjk, Word, Mark, LineBreak, Separator };

bool IsCjkScript(UChar32 c) {
  static constexpr UScriptCode kScripts[] = {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA,
                                             USCRIPT_HANGUL, USCRIPT_BOPOMOFO};
  for (const UScriptCode script : kScripts) {
    // Script extensions count as well, so a letter shared by several scripts, such as the long
    // vowel mark U+30FC, is recognized.
    if (uscript_hasScript(c, script)) return true;
  }
  return false;
}

// The blocks of CJK letters that hold nothing else.
bool IsCjkLetterBlock(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA);
}

TCharClass ClassOf(UChar32 c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      return TCharClass::Word;
    }
    return c == '\n' || c == '\r' ? TCharClass::LineBreak : TCharClass::Separator;
  }
  // Answers for the common CJK letters without the slower property lookups below.
  if (IsCjkLetterBlock(c)) return TCharClass::Cjk;
  const int32_t category = u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY_MASK);
  if (category & (U_GC_L_MASK | U_GC_N_MASK)) {
    return IsCjkScript(c) ? TCharClass::Cjk : TCharClass::Word;
  }
  if (category & U_GC_M_MASK) return TCharClass::Mark;
  // The paragraph separator U+2029 is not listed and so counts as a separator, which calls for a
  // gap at once.
  if (c == 0x85 || c == 0x2028) return TCharClass::LineBreak;
  return TCharClass::Separator;
}

// Gathers tokens from the folded pieces of the input.
class TTokenBuilder {
 public:
  explicit TTokenBuilder(const TIdSearchTokenSink& sink) : sink_(sink) {}

  void Piece(std::string_view folded, size_t pieceBegin, size_t pieceEnd) {
    const auto length = static_cast<int32_t>(folded.size());
    // With equal lengths, offsets inside the folded piece are taken as offsets in the source.
    // Otherwise they cannot be mapped, and each character reports the range of the whole piece.
    const bool aligned = folded.size() == pieceEnd - pieceBegin;
    for (int32_t index = 0; index < length;) {
      const int32_t start = index;
      UChar32 c = 0;
      // Decodes without any checks, so folded must be well-formed UTF-8.
      U8_NEXT_UNSAFE(folded.data(), index, c);
      const std::string_view bytes = folded.substr(start, index - start);
      const size_t begin = aligned ? pieceBegin + start : pieceBegin;
      const size_t end = aligned ? pieceBegin + index : pieceEnd;
      switch (ClassOf(c)) {
        case TCharClass::Word:
          if (word_.empty()) {
            StartToken(false);
            wordBegin_ = begin;
          }
          word_ += bytes;
          wordEnd_ = end;
          break;
        case TCharClass::Mark:
          // A mark without a word before it, for instance after a CJK letter, is dropped and does
          // not separate its neighbours.
          if (!word_.empty()) {
            word_ += bytes;
            wordEnd_ = end;
          }
          break;
        case TCharClass::Cjk:
          // The pending word goes out first, which keeps tokens in text order and sets
          // previousCjk_ before StartToken reads it.
          EndWord();
          StartToken(true);
          sink_(bytes, begin, end);
          previousCjk_ = true;
          break;
        case TCharClass::LineBreak:
          EndWord();
          // Resets lineBreaks_ when a run begins, so it must come before the count. "\r" is not
          // counted, which makes "\r\n" one break.
          OpenSeparatorRun(begin, end);
          // One line break alone is where a line of Chinese text was
          // wrapped: the run goes on across it. A blank line ends it.
          if (c != '\r' && ++lineBreaks_ > 1) separated_ = true;
          break;
        case TCharClass::Separator:
          EndWord();
          OpenSeparatorRun(begin, end);
          separated_ = true;
          break;
      }
    }
  }

  void Finish() { EndWord(); }

 private:
  void OpenSeparatorRun(size_t begin, size_t end) {
    if (!inSeparatorRun_) {
      inSeparatorRun_ = true;
      gapBegin_ = begin;
      lineBreaks_ = 0;
    }
    gapEnd_ = end;
  }

  // Called before each token: puts the gap token in where one belongs.
  void StartToken(bool cjk) {
    // 中，文 gives 中, gap, 文, so the phrase 中文 does not match it; 中 and 文 split by one line break
    // stay adjacent. Two non-CJK words get no gap, whatever stands between them, and neither does
    // the start of the text.
    if (separated_ && started_ && (cjk || previousCjk_)) {
      sink_(kSearchGapToken, gapBegin_, gapEnd_);
    }
    separated_ = false;
    inSeparatorRun_ = false;
    started_ = true;
  }

  void EndWord() {
    if (word_.empty()) return;
    sink_(word_, wordBegin_, wordEnd_);
    word_.clear();
    previousCjk_ = false;
  }

  // Held by reference: the sink must outlive the builder.
  const TIdSearchTokenSink& sink_;
  std::string word_;
  size_t wordBegin_ = 0;
  size_t wordEnd_ = 0;
  bool started_ = false;
  bool previousCjk_ = false;
  bool separated_ = false;
  bool inSeparatorRun_ = false;
  int lineBreaks_ = 0;
  size_t gapBegin_ = 0;
  size_t gapEnd_ = 0;
};

// ---- The full-text search tokenizer ----

// One tokenizer serves every table: it has no settings.
struct TTokenizerInstance {};
TTokenizerInstance gInstance;

int CreateTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(&gInstance);
  return SQLITE_OK;
}

// Nothing to free, as each handle points to the one static instance.
void DeleteTokenizer(Fts5Tokenizer*) {}

// The flags, which tell indexing from querying, are ignored, so both split text alike. Exceptions
// are turned into result codes because they must not pass through SQLite's C code.
int Tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*token)(void*, int, const char*, int, int, int)) {
  if (length <= 0 || text == nullptr) return SQLITE_OK;
  int result = SQLITE_OK;
  try {
    TokenizeForSearch(std::string_view(text, static_cast<size_t>(length)),
                      [&](std::string_view bytes, size_t begin, size_t end) {
                        // TokenizeForSearch cannot be stopped midway, so after a failed callback
                        // the remaining tokens are skipped and the first error is returned.
                        if (result != SQLITE_OK) return;
                        result = token(context, 0, bytes.data(), static_cast<int>(bytes.size()),
                                       static_cast<int>(begin), static_cast<int>(end));
                      });
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
  return result;
}

fts5_api* Fts5Api(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  // FTS5 writes its API pointer into api during the step. If that fails, api stays null, which the
  // caller checks.
  sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

void TokenizeForSearch(std::string_view utf8, const TIdSearchTokenSink& sink) {
  TTokenBuilder builder(sink);
  FoldForSearchPieces(utf8, [&builder](std::string_view folded, size_t begin, size_t end) {
    builder.Piece(folded, begin, end);
  });
  builder.Finish();
}

std::vector<TIdSearchToken> SearchTokens(std::string_view utf8) {
  std::vector<TIdSearchToken> tokens;
  TokenizeForSearch(utf8, [&tokens](std::string_view text, size_t begin, size_t end) {
    tokens.push_back({std::string(text), begin, end});
  });
  return tokens;
}

// Registration belongs to one connection, so each connection that uses a table with this tokenizer
// needs its own call beforehand.
void RegisterSearchTokenizer(sqlite3* db) {
  fts5_api* const api = Fts5Api(db);
  if (api == nullptr || api->iVersion < 2) {
    throw EIdSearchTokenizerError("The database offers no full-text search (FTS5)");
  }
  static fts5_tokenizer tokenizer = {CreateTokenizer, DeleteTokenizer, Tokenize};
  if (api->xCreateTokenizer(api, "hongyan", nullptr, &tokenizer, nullptr) != SQLITE_OK) {
    throw EIdSearchTokenizerError(std::string("Cannot register the search tokenizer: ") +
                                  sqlite3_errmsg(db));
  }
}
