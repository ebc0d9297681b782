// Header text encoding: EncodeHeaderText under every transfer, encoding and
// code page, EncodeAddressItem, and ShiftJisToJis on any bytes; and the
// reading side, DecodeHeaderText and the charset conversion, on any bytes.
//
// Encoded text is decoded again by the decoder below, written here without
// the encoder's help, and must give the text back; nothing but the CR LF
// TAB between two encoded words may break the line, nothing outside an
// encoded word may need encoding, and no word may be longer than 75
// characters or cut a character in two. ShiftJisToJis is checked against
// the conversion rules pair by pair, the pairs through the usual JIS to
// Shift_JIS formula run backwards.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "reader/IdCharsetDecoder.h"
#include "reader/IdHeaderDecoder.h"

namespace {

constexpr size_t kMaxEncodedWordLength = 75;
constexpr std::string_view kWordJoin = "\r\n\t";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kEsc = 27;

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Describe(std::string_view text, std::string_view encoded) {
  return "text    [" + Escaped(text) + "]\nencoded [" + Escaped(encoded) + "]";
}

THeaderSettings Settings(TFuzzInput& input) {
  static constexpr TTransfer kTransfers[] = {bit7, bit8, iso2022jp};
  static constexpr char kEncodings[] = {'B', 'Q', 'b', 'q', '8', 'x'};
  static const std::string kCharSets[] = {
      "Big5", "ISO-8859-1", "UTF-8", "ISO-2022-JP", "GB2312", "", std::string(70, 'C')};
  THeaderSettings settings;
  settings.TransferHeader = kTransfers[input.Choice(std::size(kTransfers))];
  settings.HeaderEncoding = kEncodings[input.Choice(std::size(kEncodings))];
  settings.CharSet = kCharSets[input.Choice(std::size(kCharSets))];
  return settings;
}

// ---- ISO-2022-JP as characters tagged with their designation ----

struct TJisCharacter {
  std::string designation;
  std::string bytes;
  bool operator==(const TJisCharacter&) const = default;
};

// Designations that are announced again without need make no difference
// to a reader, so they are not part of the result.
std::vector<TJisCharacter> JisCharacters(std::string_view text, bool* endsInAscii = nullptr) {
  static const std::string_view kDesignations[] = {"\x1b(B", "\x1b(J", "\x1b$B", "\x1b$@"};
  std::vector<TJisCharacter> characters;
  std::string designation = "\x1b(B";
  for (size_t i = 0; i < text.size();) {
    bool switched = false;
    for (const std::string_view escape : kDesignations) {
      if (text.substr(i, escape.size()) == escape) {
        designation = escape;
        i += escape.size();
        switched = true;
        break;
      }
    }
    if (switched) continue;
    const bool doubleByte = designation[1] == '$';
    const size_t length = doubleByte && i + 1 < text.size() && text[i + 1] != kEsc ? 2 : 1;
    characters.push_back({designation, std::string(text.substr(i, length))});
    i += length;
  }
  if (endsInAscii) *endsInAscii = designation == "\x1b(B";
  return characters;
}

// ---- Decoding the encoded text ----

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '_') {
      bytes += ' ';
    } else if (c == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c > 32 && c < 127 && c != '?' && c != ',' && c != '"') {
      bytes += static_cast<char>(c);
    } else {
      return std::nullopt;  // must have been escaped
    }
  }
  return bytes;
}

std::optional<std::string> DecodeB(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    const size_t padding = last ? (text[group + 3] == '=') + (text[group + 2] == '=') : 0;
    if (padding > 0 && text[group + 3] != '=') return std::nullopt;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      size_t value = 0;
      if (i < 4 - padding) {
        value = kBase64.find(text[group + i]);
        if (value == std::string_view::npos) return std::nullopt;
      }
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    if ((bits & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
    for (size_t i = 0; i < 3 - padding; ++i) bytes += static_cast<char>(bits >> (16 - 8 * i));
  }
  return bytes;
}

// The words of one run of encoded words, decoded.
using TRun = std::vector<std::string>;

struct TDecoded {
  std::string text;
  std::vector<TRun> runs;
};

// The prefixes encoded words may carry: the header charset, or for text
// beyond a national standard the Windows code page that extends it.
std::vector<std::string> WordPrefixes(const THeaderSettings& settings) {
  std::vector<std::string> prefixes;
  for (const std::string& charset : {settings.CharSet, CharsetOfText("\x80", settings.CharSet)}) {
    prefixes.push_back("=?" + charset + "?" + settings.HeaderEncoding + "?");
  }
  return prefixes;
}

size_t PrefixLengthAt(std::string_view encoded, size_t at,
                      const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (encoded.substr(at, prefix.size()) == prefix) return prefix.size();
  }
  return 0;
}

class TEncodedTextDecoder {
 public:
  TEncodedTextDecoder(std::string_view encoded, const THeaderSettings& settings,
                      std::string_view original)
      : encoded_(encoded), original_(original) {
    prefixes_ = WordPrefixes(settings);
    q_ = settings.HeaderEncoding == 'Q' || settings.HeaderEncoding == 'q';
  }

  TDecoded Decode() {
    TDecoded decoded;
    for (size_t i = 0; i < encoded_.size();) {
      if (PrefixLengthAt(encoded_, i, prefixes_) == 0) {
        const char c = encoded_[i];
        Check(c == '\t' || (c >= 32 && c < 127), "raw byte outside an encoded word", i);
        decoded.text += c;
        ++i;
        continue;
      }
      TRun run;
      for (;;) {
        const size_t prefixLength = PrefixLengthAt(encoded_, i, prefixes_);
        const size_t start = i + prefixLength;
        const size_t end = encoded_.find("?=", start);
        Check(end != std::string_view::npos, "encoded word not closed", i);
        const size_t length = end + 2 - i;
        if (prefixLength + 2 + 24 <= kMaxEncodedWordLength) {
          Check(length <= kMaxEncodedWordLength, "encoded word too long", i);
        }
        const std::string_view text = encoded_.substr(start, end - start);
        const auto bytes = q_ ? DecodeQ(text) : DecodeB(text);
        Check(bytes.has_value(), "bad encoded text", start);
        Check(!bytes->empty(), "empty encoded word", i);
        run.push_back(*bytes);
        decoded.text += *bytes;
        i = end + 2;
        // Adjacent encoded words: the CR LF TAB between them is no text.
        if (encoded_.substr(i, kWordJoin.size()) != kWordJoin) break;
        i += kWordJoin.size();
        Check(PrefixLengthAt(encoded_, i, prefixes_) != 0, "line break not followed by a word", i);
      }
      decoded.runs.push_back(std::move(run));
    }
    return decoded;
  }

  void Check(bool condition, const char* what, size_t at) const {
    FUZZ_CHECK(condition, std::string(what) + " at " + std::to_string(at) + "\n" +
                              Describe(original_, encoded_));
  }

 private:
  std::string_view encoded_;
  std::string_view original_;
  std::vector<std::string> prefixes_;
  bool q_ = false;
};

// ---- EncodeHeaderText ----

void CheckPlainWordsNeedNoEncoding(std::string_view encoded,
                                   const std::vector<std::string>& prefixes,
                                   const TByteSet& specials, std::string_view original) {
  // Plain text is what lies outside the encoded words; split into words at
  // separators, none of its words may hold a byte that calls for encoding,
  // look like an encoded word or be too long for a 998-octet line.
  // A run of encoded words stands between separators, never glued to a
  // plain word, or a reader would not take it for encoded words.
  size_t i = 0;
  std::string word;
  const auto endWord = [&] {
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte >= 32 && byte < 127 && !specials[byte],
                 "plain word [" + Escaped(word) + "]\n" + Describe(original, encoded));
    }
    FUZZ_CHECK(word.find("=?") == std::string::npos && word.size() <= 996,
               "plain word [" + Escaped(word) + "]\n" + Describe(original, encoded));
    word.clear();
  };
  while (i < encoded.size()) {
    if (const size_t prefixLength = PrefixLengthAt(encoded, i, prefixes)) {
      FUZZ_CHECK(word.empty(), "word glued before a run\n" + Describe(original, encoded));
      i = encoded.find("?=", i + prefixLength) + 2;
      const bool joined = encoded.substr(i, kWordJoin.size()) == kWordJoin;
      FUZZ_CHECK(joined || i == encoded.size() || IsSeparator(encoded[i]),
                 "word glued after a run\n" + Describe(original, encoded));
      if (joined) i += kWordJoin.size();
      continue;
    }
    if (IsSeparator(encoded[i])) {
      endWord();
    } else {
      word += encoded[i];
    }
    ++i;
  }
  endWord();
}

// Every word of a run must hold whole characters: the bytes of the run
// split into characters of the process code page (or, for ISO-2022-JP, each
// word read on its own from ASCII) never have a word end inside one.
void CheckWholeCharacters(const TDecoded& decoded, const THeaderSettings& settings,
                          std::string_view original, std::string_view encoded) {
  for (const TRun& run : decoded.runs) {
    if (settings.TransferHeader == iso2022jp) {
      for (const std::string& word : run) {
        bool endsInAscii = false;
        JisCharacters(word, &endsInAscii);
        FUZZ_CHECK(endsInAscii, "word [" + Escaped(word) + "] ends outside ASCII\n" +
                                    Describe(original, encoded));
      }
      continue;
    }
    std::string all;
    std::vector<size_t> wordEnds;
    for (const std::string& word : run) {
      all += word;
      wordEnds.push_back(all.size());
    }
    std::vector<bool> boundary(all.size() + 1, false);
    for (size_t i = 0; i < all.size(); i += CharLength(all, i)) boundary[i] = true;
    boundary[all.size()] = true;
    for (const size_t end : wordEnds) {
      FUZZ_CHECK(boundary[end], "word cut inside a character\n" + Describe(original, encoded));
    }
  }
}

std::string WithoutEscapes(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == kEsc) c = '^';
  }
  return result;
}

void CheckEncodeHeaderText(TFuzzInput& input) {
  const THeaderSettings settings = Settings(input);
  const TByteSet specials = input.Byte() & 1 ? AddressSpecials() : TByteSet();
  std::string text(input.Rest());
  // Text typed in a Shift_JIS window holds no escape of its own; one would
  // change the designation of what follows it, in the text and on the wire
  // differently.
  if (settings.TransferHeader == iso2022jp) text = WithoutEscapes(text);

  const std::string encoded = EncodeHeaderText(text, specials, settings);
  // The text as the encoder is to see it: one line, converted when asked.
  std::string expected = UnfoldLineBreaks(text);
  if (settings.TransferHeader == iso2022jp) expected = ShiftJisToJis(expected);

  if (settings.HeaderEncoding == '8') {
    FUZZ_CHECK(encoded == expected, Describe(text, encoded));
    FUZZ_CHECK(encoded.find_first_of("\r\n") == std::string::npos, Describe(text, encoded));
    return;
  }
  // A line break is only ever the join between two encoded words.
  for (size_t at = encoded.find_first_of("\r\n"); at != std::string::npos;
       at = encoded.find_first_of("\r\n", at + 3)) {
    FUZZ_CHECK(encoded.compare(at, kWordJoin.size(), kWordJoin) == 0 && at >= 2 &&
                   encoded.compare(at - 2, 2, "?=") == 0,
               "line break at " + std::to_string(at) + "\n" + Describe(text, encoded));
  }
  const TDecoded decoded = TEncodedTextDecoder(encoded, settings, text).Decode();
  if (settings.TransferHeader == iso2022jp) {
    FUZZ_CHECK(JisCharacters(decoded.text) == JisCharacters(expected),
               Describe(text, encoded) + "\ndecoded [" + Escaped(decoded.text) + "]");
  } else {
    FUZZ_CHECK(decoded.text == expected,
               Describe(text, encoded) + "\ndecoded [" + Escaped(decoded.text) + "]");
  }
  CheckPlainWordsNeedNoEncoding(encoded, WordPrefixes(settings), specials, text);
  CheckWholeCharacters(decoded, settings, text, encoded);
}

// ---- EncodeAddressItem ----

void CheckEncodeAddressItem(TFuzzInput& input) {
  const THeaderSettings settings = Settings(input);
  TIdEMailAddressItem item;
  item.SetName(std::string(input.ShortString()));
  item.SetAddress(std::string(input.Rest()));
  const std::string encoded = EncodeAddressItem(item, settings);
  for (size_t at = encoded.find_first_of("\r\n"); at != std::string::npos;
       at = encoded.find_first_of("\r\n", at + 3)) {
    FUZZ_CHECK(encoded.compare(at, kWordJoin.size(), kWordJoin) == 0,
               "line break at " + std::to_string(at) + "\n" + Describe(item.Name(), encoded));
  }
}

// ---- ShiftJisToJis ----

bool IsLead(unsigned char b) {
  return (b >= 129 && b <= 159) || (b >= 224 && b <= 239);
}
bool IsTrail(unsigned char b) {
  return (b >= 64 && b <= 126) || (b >= 128 && b <= 252);
}
// Whether the pair lies in the rows of JIS X 0208 (1 to 8 and 16 to 84),
// the Shift_JIS lead bytes 0x81 to 0x84 and 0x88 to 0xEA.
bool IsJisX0208Lead(unsigned char lead, unsigned char trail) {
  if (lead == 0x88) return trail >= 0x9F;  // row 15 shares this lead with row 16
  return lead <= 0x84 || (lead >= 0x89 && lead <= 0xEA);
}
bool IsHalfWidthKatakana(unsigned char b) {
  return b >= 161 && b <= 223;
}
bool HasVoicedForm(unsigned char b) {
  return b == 179 || (b >= 182 && b <= 196) || (b >= 202 && b <= 206);
}
bool HasSemiVoicedForm(unsigned char b) {
  return b >= 202 && b <= 206;
}

// The Shift_JIS pair that a JIS X 0208 pair comes from.
std::string ShiftJisOf(unsigned char first, unsigned char second) {
  unsigned lead = ((first - 33u) >> 1) + 129;
  if (lead > 159) lead += 64;
  unsigned trail;
  if (first % 2 == 1) {
    trail = second + (second <= 95 ? 31u : 32u);
  } else {
    trail = second + 126u;
  }
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

void CheckShiftJisToJis(std::string_view text) {
  const std::string jis = ShiftJisToJis(text);
  const auto fail = [&](const std::string& what) {
    return what + "\nsjis [" + Escaped(text) + "]\njis  [" + Escaped(jis) + "]";
  };
  // Read the output: ASCII bytes, and pairs between ESC "$B" and ESC "(B".
  struct TUnit {
    bool pair;
    std::string bytes;
  };
  std::vector<TUnit> units;
  bool jisMode = false;
  for (size_t i = 0; i < jis.size();) {
    if (jis.compare(i, 3, "\x1b$B") == 0) {
      FUZZ_CHECK(!jisMode, fail("needless ESC $B"));
      jisMode = true;
      i += 3;
    } else if (jis.compare(i, 3, "\x1b(B") == 0) {
      FUZZ_CHECK(jisMode, fail("needless ESC (B"));
      jisMode = false;
      i += 3;
    } else if (jisMode) {
      FUZZ_CHECK(i + 1 < jis.size(), fail("half a pair"));
      const auto first = static_cast<unsigned char>(jis[i]);
      const auto second = static_cast<unsigned char>(jis[i + 1]);
      FUZZ_CHECK(first >= 0x21 && first <= 0x7E && second >= 0x21 && second <= 0x7E,
                 fail("pair out of range"));
      units.push_back({true, jis.substr(i, 2)});
      i += 2;
    } else {
      FUZZ_CHECK(static_cast<unsigned char>(jis[i]) < 128, fail("8-bit byte"));
      units.push_back({false, jis.substr(i, 1)});
      ++i;
    }
  }
  FUZZ_CHECK(!jisMode, fail("ends in JIS X 0208 mode"));

  // Walk the input by the conversion rules, unit by unit.
  size_t unit = 0;
  const auto next = [&](bool pair) -> const std::string& {
    FUZZ_CHECK(unit < units.size() && units[unit].pair == pair,
               fail("unit " + std::to_string(unit)));
    return units[unit++].bytes;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool hasNext = i + 1 < text.size();
    const auto following = hasNext ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 128) {
      FUZZ_CHECK(next(false) == text.substr(i, 1), fail("ASCII byte at " + std::to_string(i)));
    } else if (IsLead(byte)) {
      if (hasNext && IsTrail(following) && !IsJisX0208Lead(byte, following)) {
        FUZZ_CHECK(next(false) == "?", fail("pair beyond JIS X 0208 at " + std::to_string(i)));
      } else if (hasNext && IsTrail(following)) {
        const std::string& pair = next(true);
        FUZZ_CHECK(ShiftJisOf(static_cast<unsigned char>(pair[0]),
                              static_cast<unsigned char>(pair[1])) == text.substr(i, 2),
                   fail("pair at " + std::to_string(i)));
      }
      ++i;
    } else if (IsHalfWidthKatakana(byte)) {
      const std::string& pair = next(true);
      const auto row = static_cast<unsigned char>(pair[0]);
      FUZZ_CHECK(row == 0x21 || row == 0x25, fail("katakana at " + std::to_string(i)));
      if ((HasVoicedForm(byte) && following == 0xDE) ||
          (HasSemiVoicedForm(byte) && following == 0xDF)) {
        FUZZ_CHECK(row == 0x25, fail("voiced katakana at " + std::to_string(i)));
        ++i;
      }
    } else if (byte >= 0xFA && byte <= 252) {
      // The IBM extensions of the Windows table.
      if (hasNext && IsTrail(following)) {
        FUZZ_CHECK(next(false) == "?", fail("IBM extension at " + std::to_string(i)));
      }
      ++i;
    } else if (byte >= 240 && byte <= 252) {
      ++i;
    }
  }
  FUZZ_CHECK(unit == units.size(), fail("extra output"));
}

// ---- DecodeHeaderText ----

// Any bytes decode to valid UTF-8, each defect once, and text without "=?"
// in valid UTF-8 comes back as it is; the charset conversion and the
// parameter reading give valid UTF-8 too.
void CheckDecodeHeaderText(TFuzzInput& input) {
  static const std::string kFallbacks[] = {"", "big5", "iso-8859-1", "shift_jis", "iso-2022-jp",
                                           "x-unknown"};
  const std::string& fallback = kFallbacks[input.Choice(std::size(kFallbacks))];
  const std::string_view raw = input.Rest();
  TIdDefects defects;
  const std::string text = DecodeHeaderText(raw, fallback, defects);
  const auto detail = [&] { return "raw [" + Escaped(raw) + "]\ntext [" + Escaped(text) + "]"; };
  FUZZ_CHECK(IsValidUtf8(text), detail());
  for (size_t i = 0; i < defects.size(); ++i) {
    FUZZ_CHECK(std::find(defects.begin() + static_cast<std::ptrdiff_t>(i) + 1, defects.end(),
                         defects[i]) == defects.end(),
               "defect twice\n" + detail());
  }
  if (raw.find("=?") == std::string_view::npos && IsValidUtf8(raw)) {
    FUZZ_CHECK(text == raw, "plain text changed\n" + detail());
  }
  for (const char* charset : {"iso-2022-jp", "big5", "utf-8"}) {
    std::string converted;
    CharsetToUtf8(raw, charset, converted);
    FUZZ_CHECK(IsValidUtf8(converted), std::string(charset) + "\n" + detail());
  }
  TIdDefects parameterDefects;
  for (const auto& [name, value] :
       ParseParameterHeader(raw, fallback, parameterDefects).Parameters) {
    FUZZ_CHECK(IsValidUtf8(value), "parameter " + Escaped(name) + "\n" + detail());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  SelectCodePage(input);
  switch (input.Choice(4)) {
    case 0:
      CheckEncodeHeaderText(input);
      break;
    case 1:
      CheckEncodeAddressItem(input);
      break;
    case 2:
      // An escape byte of the text passes as ASCII and would read as a
      // designation of its own in the result.
      CheckShiftJisToJis(WithoutEscapes(input.Rest()));
      break;
    case 3:
      CheckDecodeHeaderText(input);
      break;
  }
  return 0;
}
