/*
 * Turns raw header values into UTF-8 by cutting them into pieces, undoing the transfer encoding to
 * get bytes, and converting those bytes from their charset last. Free text goes through
 * SplitPieces, and DecodeHeaderText then joins neighbouring encoded words into runs before
 * conversion. ParseParameterHeader splits name and value pairs, gathers the RFC 2231 segments by
 * base name and joins them once the whole value has been read; file names holding encoded words
 * are passed back to DecodeHeaderText. Pieces are views into the caller's text, so that text must
 * outlive them. Problems are added to the caller's defect list and decoding carries on.
 */
#include "reader/IdHeaderDecoder.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "coders/IdDecoderMIME.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "reader/IdCharsetDecoder.h"

namespace {

// CR and LF count as blanks, so a folded line break between two encoded words is dropped like a
// space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool HasHighBytes(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would never pass the comparison
  // without the cast.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Plain header bytes: UTF-8 when they are valid UTF-8, else in the
// message's charset.
std::string PlainToUtf8(std::string_view text, std::string_view fallbackCharset) {
  if (!HasHighBytes(text) || IsValidUtf8(text)) return std::string(text);
  std::string out;
  // An empty charset must not be passed on: CharsetToUtf8 reads it as ASCII and would replace each
  // high byte. With windows-1252 a lone E9, which is not valid UTF-8, becomes "é".
  if (!CharsetToUtf8(text, fallbackCharset.empty() ? "windows-1252" : fallbackCharset, out)) {
    // A refused charset still leaves text in out, so it is emptied before the second attempt;
    // otherwise the value would appear twice.
    out.clear();
    CharsetToUtf8(text, "windows-1252", out);
  }
  return out;
}

// One stretch of a header value. The pieces of a value follow each other without gaps, so
// appending their Raw parts gives back the text as written.
struct TPiece {
  enum TKind { pkText, pkBlank, pkWord } Kind = pkText;
  std::string_view Raw;  // as written
  std::string Charset;   // words: lower-cased, language dropped
  char Encoding = 0;     // words: 'B' or 'Q'
  std::string_view Encoded;
};

// An encoded word at raw[start] ("=?" already seen); its length, 0 when the
// text there is not one.
size_t MatchEncodedWord(std::string_view raw, size_t start, TPiece& piece) {
  // For "=?utf-8?B?5pel?=" at start 0, charsetEnd is 7, the "?" at 9 closes the one-letter
  // encoding, the text starts at 10, "?=" is found at 14 and the length is 16. An empty charset is
  // refused.
  const size_t charsetEnd = raw.find('?', start + 2);
  if (charsetEnd == std::string_view::npos || charsetEnd == start + 2) return 0;
  if (charsetEnd + 2 >= raw.size() || raw[charsetEnd + 2] != '?') return 0;
  const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(raw[charsetEnd + 1])));
  if (encoding != 'B' && encoding != 'Q') return 0;
  const size_t textStart = charsetEnd + 3;
  // The search starts after the "?" that closes the encoding. In "=?utf-8?Q?=41?=" that "?" and
  // the "=" of "=41" would otherwise look like the end of the word.
  const size_t end = raw.find("?=", textStart);
  if (end == std::string_view::npos) return 0;
  const std::string_view charset = raw.substr(start + 2, charsetEnd - start - 2);
  const std::string_view encoded = raw.substr(textStart, end - textStart);
  // A blank inside means this is ordinary text, so a stray "=?" does not swallow everything up to
  // some later "?=". piece is filled only after this last check.
  if (std::any_of(charset.begin(), charset.end(), IsBlank) ||
      std::any_of(encoded.begin(), encoded.end(), IsBlank)) {
    return 0;
  }
  piece.Kind = TPiece::pkWord;
  piece.Raw = raw.substr(start, end + 2 - start);
  // "UTF-8*en" becomes "utf-8". The lower case lets words that spell one charset differently fall
  // into the same run.
  piece.Charset = AsciiLower(charset.substr(0, charset.find('*')));
  piece.Encoding = encoding;
  piece.Encoded = encoded;
  return piece.Raw.size();
}

TPiece PlainPiece(TPiece::TKind kind, std::string_view raw) {
  TPiece piece;
  piece.Kind = kind;
  piece.Raw = raw;
  return piece;
}

// Text collects from textStart until a word or a blank run ends it. "Re: =?utf-8?Q?a?= b" gives
// text, blank, word, blank, text. A "=?" that does not match falls through and stays part of the
// text.
std::vector<TPiece> SplitPieces(std::string_view raw) {
  std::vector<TPiece> pieces;
  size_t index = 0;
  size_t textStart = 0;
  auto flushText = [&](size_t end) {
    if (end > textStart) pieces.push_back(PlainPiece(TPiece::pkText, raw.substr(textStart, end - textStart)));
  };
  while (index < raw.size()) {
    TPiece word;
    if (raw[index] == '=' && index + 1 < raw.size() && raw[index + 1] == '?') {
      if (const size_t length = MatchEncodedWord(raw, index, word)) {
        flushText(index);
        pieces.push_back(std::move(word));
        index += length;
        textStart = index;
        continue;
      }
    }
    if (IsBlank(raw[index])) {
      flushText(index);
      size_t end = index;
      while (end < raw.size() && IsBlank(raw[end])) ++end;
      pieces.push_back(PlainPiece(TPiece::pkBlank, raw.substr(index, end - index)));
      index = end;
      textStart = index;
      continue;
    }
    ++index;
  }
  flushText(index);
  return pieces;
}

// The bytes of a run of words in one charset. Base64 words whose text is
// not a whole number of quanta continue in the next word, as some writers
// cut the encoded text without padding each piece.
std::string DecodeWordRun(const std::vector<const TPiece*>& run) {
  std::string bytes;
  std::string pendingBase64;
  for (const TPiece* word : run) {
    if (word->Encoding == 'B') {
      pendingBase64 += word->Encoded;
      // "YW" followed by "Jj" decodes nothing at the first word (2 characters) and "YWJj", which
      // is "abc", at the second (4 characters).
      if (pendingBase64.size() % 4 == 0) {
        bytes += DecodeBase64(pendingBase64);
        pendingBase64.clear();
      }
    } else {
      // Base64 left over from earlier words is decoded before the Q word, which keeps the bytes in
      // written order.
      bytes += DecodeBase64(pendingBase64);
      pendingBase64.clear();
      bytes += DecodeQuotedPrintable(word->Encoded, true);
    }
  }
  bytes += DecodeBase64(pendingBase64);
  return bytes;
}

}  // namespace

void AddDefect(TIdDefects& defects, std::string text) {
  if (std::find(defects.begin(), defects.end(), text) == defects.end()) {
    defects.push_back(std::move(text));
  }
}

std::string DecodeHeaderText(std::string_view raw, std::string_view fallbackCharset,
                             TIdDefects& defects) {
  const std::vector<TPiece> pieces = SplitPieces(raw);
  std::string out;
  size_t index = 0;
  while (index < pieces.size()) {
    const TPiece& piece = pieces[index];
    if (piece.Kind != TPiece::pkWord) {
      // Blanks between two encoded words are not part of the text.
      const bool betweenWords = piece.Kind == TPiece::pkBlank && index > 0 &&
                                index + 1 < pieces.size() &&
                                pieces[index - 1].Kind == TPiece::pkWord &&
                                pieces[index + 1].Kind == TPiece::pkWord;
      if (!betweenWords) out += PlainToUtf8(piece.Raw, fallbackCharset);
      ++index;
      continue;
    }
    // The run points into pieces, which is const and no longer grows, so the pointers stay valid.
    std::vector<const TPiece*> run{&piece};
    size_t next = index + 1;
    // Looking two pieces ahead takes a blank only when a word of the same charset follows it. A
    // blank before plain text is left for the next pass, which writes it out.
    while (next + 1 < pieces.size() && pieces[next].Kind == TPiece::pkBlank &&
           pieces[next + 1].Kind == TPiece::pkWord && pieces[next + 1].Charset == piece.Charset) {
      run.push_back(&pieces[next + 1]);
      next += 2;
    }
    if (next < pieces.size() && pieces[next].Kind == TPiece::pkWord &&
        pieces[next].Charset == piece.Charset) {
      // Words written with nothing between them.
      while (next < pieces.size() && pieces[next].Kind == TPiece::pkWord &&
             pieces[next].Charset == piece.Charset) {
        run.push_back(&pieces[next]);
        ++next;
      }
    }
    std::string converted;
    // The conversion goes to its own string because CharsetToUtf8 appends text even when it
    // returns false, and that text must not reach out.
    if (CharsetToUtf8(DecodeWordRun(run), piece.Charset, converted)) {
      out += converted;
    } else {
      AddDefect(defects, "unknown charset in encoded word: " + ValidUtf8(piece.Charset));
      // Goes over the pieces rather than the run, so the blanks between the undecoded words are
      // written too.
      for (size_t i = index; i < next; ++i) out += PlainToUtf8(pieces[i].Raw, fallbackCharset);
    }
    index = next;
  }
  return out;
}

// The comparison is exact and the stored names are lower case, so name must be given in lower
// case.
bool TIdParameterHeader::HasParameter(std::string_view name) const {
  return std::any_of(Parameters.begin(), Parameters.end(),
                     [&](const auto& parameter) { return parameter.first == name; });
}

std::string TIdParameterHeader::Parameter(std::string_view name) const {
  for (const auto& [key, value] : Parameters) {
    if (key == name) return value;
  }
  return {};
}

// Takes the plain name: "filename" looks for "filename*" first. The extended form wins even when
// its value is empty.
std::string TIdParameterHeader::ParameterOrExtended(std::string_view name) const {
  const std::string extended = std::string(name) + "*";
  return HasParameter(extended) ? Parameter(extended) : Parameter(name);
}

namespace {

struct TRawParameter {
  std::string Name;  // lower-cased
  std::string Value;
  bool Quoted = false;
};

// Splits "; name=value" pairs, values quoted or not. A pair without "=" is
// skipped.
std::vector<TRawParameter> SplitParameters(std::string_view text) {
  std::vector<TRawParameter> result;
  size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && (IsBlank(text[index]) || text[index] == ';')) ++index;
    const size_t nameStart = index;
    while (index < text.size() && text[index] != '=' && text[index] != ';') ++index;
    // No "=" before the ";" or the end: the pair is dropped, and the next pass steps over the ";".
    if (index >= text.size() || text[index] == ';') continue;
    TRawParameter parameter;
    parameter.Name = AsciiLower(Trim(text.substr(nameStart, index - nameStart)));
    ++index;  // "="
    while (index < text.size() && IsBlank(text[index])) ++index;
    if (index < text.size() && text[index] == '"') {
      parameter.Quoted = true;
      ++index;
      while (index < text.size() && text[index] != '"') {
        // Stepping over the backslash takes the next character literally, so \" does not close the
        // value.
        if (text[index] == '\\' && index + 1 < text.size()) ++index;
        parameter.Value += text[index++];
      }
      // With the closing quote absent, index ends one past the size; the loops that follow test
      // with "<" and simply stop.
      ++index;  // closing quote
      while (index < text.size() && text[index] != ';') ++index;
    } else {
      const size_t valueStart = index;
      while (index < text.size() && text[index] != ';') ++index;
      // Only the outer blanks go: an unquoted my report.pdf keeps its inner space.
      parameter.Value = std::string(Trim(text.substr(valueStart, index - valueStart)));
    }
    if (!parameter.Name.empty()) result.push_back(std::move(parameter));
  }
  return result;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A "%" that fails is copied alone and the next
    // character is examined afresh, so "%%41" gives "%A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct TSegment {
  bool Extended = false;
  std::string Value;
};

// The RFC 2231 forms of one parameter: "name*", "name*0", "name*0*",
// "name*1*", ... gathered by name.
struct TExtendedParameter {
  // Ordered by segment number, so the segments join correctly even when the header lists "name*1"
  // before "name*0".
  std::map<int, TSegment> Segments;
};

// "filename*" gives number 0 and extended, "filename*1*" gives 1 and extended, "filename*2" gives
// 2 and not extended. On false, as for "filename*x", the caller keeps the parameter under its full
// name and must ignore the outputs.
bool SplitExtendedName(const std::string& name, std::string& base, int& number, bool& extended) {
  const size_t star = name.find('*');
  if (star == std::string::npos || star == 0) return false;
  base = name.substr(0, star);
  std::string_view rest = std::string_view(name).substr(star + 1);
  extended = false;
  number = 0;
  if (rest.empty()) {
    extended = true;
    return true;
  }
  if (rest.back() == '*') {
    extended = true;
    rest.remove_suffix(1);
  }
  // At most four digits, so std::stoi cannot overflow and throw.
  if (rest.empty() || rest.size() > 4 ||
      !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  number = std::stoi(std::string(rest));
  return true;
}

bool LooksEncoded(std::string_view value) {
  return value.find("=?") != std::string_view::npos && value.find("?=") != std::string_view::npos;
}

// Many writers put encoded words into a file name, quoted or not, in one
// piece or cut into continuations; other parameters (a boundary above all)
// are taken as written.
bool CarriesFileName(std::string_view name) { return name == "name" || name == "filename"; }

std::string JoinExtended(const std::string& base, const TExtendedParameter& parameter,
                         std::string_view fallbackCharset, TIdDefects& defects) {
  std::string charset;
  std::string bytes;
  bool first = true;
  for (const auto& [number, segment] : parameter.Segments) {
    std::string_view value = segment.Value;
    // Only the first segment can carry the charset. "utf-8'en'%E2%82%AC" leaves charset "utf-8"
    // and the value "%E2%82%AC". The quotes are sought before percent decoding, so an escaped
    // "%27" is not taken for a separator.
    if (first && segment.Extended) {
      // charset'language'value
      const size_t quote1 = value.find('\'');
      const size_t quote2 =
          quote1 == std::string_view::npos ? quote1 : value.find('\'', quote1 + 1);
      if (quote2 != std::string_view::npos) {
        charset = AsciiLower(value.substr(0, quote1));
        value = value.substr(quote2 + 1);
      }
    }
    first = false;
    // Bytes are joined before any conversion, so a character cut between two segments comes out
    // whole.
    bytes += segment.Extended ? PercentDecode(value) : std::string(value);
  }
  if (charset.empty()) {
    return CarriesFileName(base) && LooksEncoded(bytes)
               ? DecodeHeaderText(bytes, fallbackCharset, defects)
               : PlainToUtf8(bytes, fallbackCharset);
  }
  std::string out;
  // With an unknown charset out still receives the bytes read as UTF-8, so the parameter is kept
  // and the defect recorded.
  if (!CharsetToUtf8(bytes, charset, out)) {
    AddDefect(defects, "unknown charset in parameter " + base + ": " + ValidUtf8(charset));
  }
  return out;
}

}  // namespace

TIdParameterHeader ParseParameterHeader(std::string_view raw, std::string_view fallbackCharset,
                                        TIdDefects& defects) {
  TIdParameterHeader header;
  const size_t semicolon = raw.find(';');
  header.Value = AsciiLower(Trim(raw.substr(0, semicolon)));
  if (semicolon == std::string_view::npos) return header;
  std::vector<std::string> extendedOrder;
  std::map<std::string, TExtendedParameter> extended;
  for (TRawParameter& parameter : SplitParameters(raw.substr(semicolon + 1))) {
    std::string base;
    int number = 0;
    bool isExtended = false;
    if (SplitExtendedName(parameter.Name, base, number, isExtended)) {
      // The map sorts by name; this list remembers the order in which the names were first met.
      if (!extended.count(base)) extendedOrder.push_back(base);
      // emplace leaves an existing entry alone, so the first segment with a given number wins.
      // "filename*" and "filename*0" share number 0.
      extended[base].Segments.emplace(number, TSegment{isExtended, std::move(parameter.Value)});
      continue;
    }
    // The first of several plain parameters with one name wins.
    if (header.HasParameter(parameter.Name)) continue;
    std::string value = CarriesFileName(parameter.Name) && LooksEncoded(parameter.Value)
                            ? DecodeHeaderText(parameter.Value, fallbackCharset, defects)
                            : PlainToUtf8(parameter.Value, fallbackCharset);
    header.Parameters.emplace_back(parameter.Name, std::move(value));
  }
  for (const std::string& base : extendedOrder) {
    // The "*" keeps this entry apart from a plain one of the same name, as ParameterOrExtended
    // expects. These entries follow all the plain ones.
    header.Parameters.emplace_back(base + "*",
                                   JoinExtended(base, extended[base], fallbackCharset, defects));
  }
  return header;
}

std::string StripMessageId(std::string_view raw) {
  std::string_view id = Trim(raw);
  const size_t open = id.find('<');
  // Text outside the brackets is dropped; without a ">" everything after "<" is kept, and without
  // a "<" the whole trimmed text.
  if (open != std::string_view::npos) {
    const size_t close = id.find('>', open);
    id = id.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                              : close - open - 1);
  }
  return std::string(Trim(id));
}

std::string DecodePercentEscapes(std::string_view text) {
  return PercentDecode(text);
}
