#include "message/IdCoderHeader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "platform/CodePageConversion.h"
#include "platform/SysUtils.h"
#include "platform/SystemLocale.h"

namespace {

constexpr size_t kMaxEncodedWordLength = 75;
// The longest word left plain: on a folded line of its own, after the
// folding blank, it stays within the 998 octets a header line may hold.
constexpr size_t kMaxPlainWordLength = 996;
constexpr std::string_view kSuffix = "?=";
constexpr std::string_view kWordJoin = "\r\n\t";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kEsc = 27;

bool IsSeparator(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}

bool IsLineBreak(char byte) {
  return byte == '\r' || byte == '\n';
}

TByteSet AlwaysEncoded() {
  TByteSet set;
  for (int byte = 0; byte < 32; ++byte) set.set(byte);
  for (int byte = 127; byte < 256; ++byte) set.set(byte);
  return set;
}

// ISO-2022-JP designations. A word of encoded ISO-2022-JP text must decode on
// its own, so the text of a run is taken apart into characters tagged with
// the designation they were written under, and every word re-announces the
// designation it needs and returns to ASCII before it ends.
struct TJisDesignation {
  std::string_view Escape;
  size_t CharBytes;
};
constexpr std::array<TJisDesignation, 4> kJisDesignations = {{
    {"\x1b(B", 1},
    {"\x1b(J", 1},
    {"\x1b$B", 2},
    {"\x1b$@", 2},
}};
constexpr const TJisDesignation* kAscii = &kJisDesignations[0];

const TJisDesignation* JisDesignationAt(std::string_view text, size_t index) {
  for (const TJisDesignation& designation : kJisDesignations) {
    if (text.substr(index, designation.Escape.size()) == designation.Escape) return &designation;
  }
  return nullptr;
}

// One character of a run, with the ISO-2022-JP designation it is written
// under (null for text that is not ISO-2022-JP).
struct TRunCharacter {
  std::string_view Bytes;
  const TJisDesignation* Designation = nullptr;
};

// Packs the characters of one run into encoded words: a character is never
// cut, each word holds at most 75 characters, prefix and suffix included. In
// B encoding every word but the last ends where its bytes fill whole groups
// of three wherever the characters allow it: readers that join adjacent
// words before decoding stop at the first "=" padding.
class TEncodedWordWriter {
 public:
  TEncodedWordWriter(std::string& out, const THeaderSettings& settings, std::string_view charset,
                     const TByteSet& qEscaped)
      : out_(out),
        prefix_("=?" + std::string(charset) + "?" + settings.HeaderEncoding + "?"),
        qEncoding_(settings.HeaderEncoding == 'Q' || settings.HeaderEncoding == 'q'),
        qEscaped_(qEscaped),
        room_(prefix_.size() + kSuffix.size() < kMaxEncodedWordLength
                  ? kMaxEncodedWordLength - prefix_.size() - kSuffix.size()
                  : 0) {}

  void Write(const std::vector<TRunCharacter>& run) {
    for (size_t start = 0; start < run.size();) {
      if (start > 0) out_ += kWordJoin;
      const size_t end = WordEnd(run, start);
      WriteWord(run, start, end);
      start = end;
    }
  }

 private:
  // The bytes of a word so far, with the designation in force at its end.
  struct TWord {
    size_t Bytes = 0;
    size_t QLength = 0;
    const TJisDesignation* Current = nullptr;
  };

  size_t QLength(std::string_view bytes) const {
    size_t length = 0;
    for (unsigned char byte : bytes) length += (byte != ' ' && qEscaped_[byte]) ? 3 : 1;
    return length;
  }

  static std::string_view EscapeBefore(const TWord& word, const TRunCharacter& character) {
    if (character.Designation == nullptr || character.Designation == word.Current) return {};
    return character.Designation->Escape;
  }

  // The return to ASCII that must close a word ending outside ASCII.
  static std::string_view Closing(const TJisDesignation* designation) {
    return designation != nullptr && designation != kAscii ? kAscii->Escape : std::string_view();
  }

  void Add(TWord& word, const TRunCharacter& character) const {
    const std::string_view escape = EscapeBefore(word, character);
    word.Bytes += escape.size() + character.Bytes.size();
    if (qEncoding_) word.QLength += QLength(escape) + QLength(character.Bytes);
    word.Current = character.Designation;
  }

  // Whether the word still has room for the character and for the closing
  // it would then need.
  bool Fits(const TWord& word, const TRunCharacter& character) const {
    const std::string_view escape = EscapeBefore(word, character);
    const std::string_view closing = Closing(character.Designation);
    if (qEncoding_) {
      return word.QLength + QLength(escape) + QLength(character.Bytes) + QLength(closing) <= room_;
    }
    const size_t bytes = word.Bytes + escape.size() + character.Bytes.size() + closing.size();
    return (bytes + 2) / 3 * 4 <= room_;
  }

  // Where the word that starts at run[start] ends (one past its last
  // character).
  size_t WordEnd(const std::vector<TRunCharacter>& run, size_t start) const {
    TWord word;
    word.Current = run[start].Designation != nullptr ? kAscii : nullptr;
    size_t end = start;
    size_t wholeGroupsEnd = start;
    while (end < run.size() && (end == start || Fits(word, run[end]))) {
      Add(word, run[end++]);
      if ((word.Bytes + Closing(word.Current).size()) % 3 == 0) wholeGroupsEnd = end;
    }
    if (!qEncoding_ && end < run.size() && wholeGroupsEnd > start) return wholeGroupsEnd;
    return end;
  }

  void WriteWord(const std::vector<TRunCharacter>& run, size_t start, size_t end) {
    std::string raw;
    const TJisDesignation* current = run[start].Designation != nullptr ? kAscii : nullptr;
    for (size_t i = start; i < end; ++i) {
      if (run[i].Designation != nullptr && run[i].Designation != current) {
        raw += run[i].Designation->Escape;
      }
      current = run[i].Designation;
      raw += run[i].Bytes;
    }
    raw += Closing(current);
    out_ += prefix_;
    if (qEncoding_) {
      AppendQ(raw);
    } else {
      AppendBase64(raw);
    }
    out_ += kSuffix;
  }

  void AppendQ(std::string_view bytes) {
    for (unsigned char byte : bytes) {
      if (byte == ' ') {
        out_ += '_';
      } else if (qEscaped_[byte]) {
        const char escape[] = {'=', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
        out_.append(escape, 3);
      } else {
        out_ += static_cast<char>(byte);
      }
    }
  }

  void AppendBase64(std::string_view bytes) {
    const size_t start = out_.size();
    out_.resize(start + (bytes.size() + 2) / 3 * 4);
    char* target = out_.data() + start;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                             (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                             static_cast<unsigned char>(bytes[i + 2]);
      *target++ = kBase64Alphabet[(group >> 18) & 63];
      *target++ = kBase64Alphabet[(group >> 12) & 63];
      *target++ = kBase64Alphabet[(group >> 6) & 63];
      *target++ = kBase64Alphabet[group & 63];
    }
    const size_t left = bytes.size() - i;
    if (left == 0) return;
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    *target++ = kBase64Alphabet[(group >> 18) & 63];
    *target++ = kBase64Alphabet[(group >> 12) & 63];
    *target++ = left == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    *target = '=';
  }

  std::string& out_;
  const std::string prefix_;
  const bool qEncoding_;
  const TByteSet& qEscaped_;
  const size_t room_;
};

std::vector<TRunCharacter> RunCharacters(std::string_view run, bool jisText,
                                         TCodePage codePage) {
  std::vector<TRunCharacter> characters;
  if (jisText) {
    const TJisDesignation* designation = kAscii;
    size_t i = 0;
    while (i < run.size()) {
      if (run[i] == kEsc) {
        if (const TJisDesignation* next = JisDesignationAt(run, i)) {
          designation = next;
          i += next->Escape.size();
          continue;
        }
      }
      size_t length = 1;
      if (designation->CharBytes == 2 && i + 1 < run.size() && run[i + 1] != kEsc) length = 2;
      characters.push_back({run.substr(i, length), designation});
      i += length;
    }
  } else {
    for (size_t i = 0; i < run.size();) {
      const size_t length = CharLength(run, i, codePage);
      characters.push_back({run.substr(i, length)});
      i += length;
    }
  }
  return characters;
}

void WriteRun(std::string& out, std::string_view run, const THeaderSettings& settings,
              const TByteSet& qEscaped) {
  const bool jisText = settings.TransferHeader == iso2022jp;
  const std::string charset = jisText ? settings.CharSet : CharsetOfText(run, settings.CharSet);
  TEncodedWordWriter(out, settings, charset, qEscaped)
      .Write(RunCharacters(run, jisText, settings.TextCodePageOrProcess()));
}

// The full-width JIS X 0208 forms of the half-width katakana 0xA1 to 0xDF.
constexpr std::array<uint16_t, 63> kKatakanaToJis = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};

constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// The voiced form of a half-width katakana, or 0 when it has none: U, the
// KA, SA and TA rows and the HA row.
uint16_t VoicedKatakana(unsigned char byte) {
  if (byte == 0xB3) return 0x2574;
  if ((byte >= 0xB6 && byte <= 0xC4) || (byte >= 0xCA && byte <= 0xCE)) {
    return kKatakanaToJis[byte - 0xA1] + 1;
  }
  return 0;
}

// Rows 9 to 15 and 85 to 94 hold no JIS X 0208 characters: there the
// Windows table keeps its own (circled digits, Roman numerals, the NEC
// selection of IBM kanji), which no ISO-2022-JP reader knows.
bool IsJisX0208Row(unsigned first) {
  return first <= 0x28 || (first >= 0x30 && first <= 0x74);
}

// Leads 0xFA to 0xFC hold the IBM extension characters of the Windows
// table; 0xF0 to 0xF9 are user-defined.
constexpr unsigned char kFirstIbmLead = 0xFA;

bool IsShiftJisLead(unsigned char byte) {
  return (byte >= 129 && byte <= 159) || (byte >= 224 && byte <= 239);
}

bool IsShiftJisTrail(unsigned char byte) {
  return (byte >= 64 && byte <= 126) || (byte >= 128 && byte <= 252);
}

// A word that a reader would take for an encoded word, or too long for any
// folded line, is encoded although its bytes need not be (RFC 2047 section
// 5; RFC 5322 section 2.1.1).
bool MustEncodeWord(std::string_view word) {
  return LooksLikeEncodedWord(word) || word.size() > kMaxPlainWordLength;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether every byte of 128 or more in text stands in a pair of bytes from
// 0xA1 to 0xFE, the form of the EUC charsets. The iconv table of EUC-KR
// passes other bytes of 128 and more as C1 controls.
bool HasEucForm(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) continue;
    if (byte < 0xA1 || byte == 0xFF || i + 1 == text.size()) return false;
    const auto trail = static_cast<unsigned char>(text[++i]);
    if (trail < 0xA1 || trail == 0xFF) return false;
  }
  return true;
}

// Labels of national standards and the names of the Windows code pages that
// extend them, with the iconv table of the standard alone.
struct TCharsetExtension {
  std::string_view Label;
  const char* StrictTable;
  std::string_view ExtendedLabel;
};
constexpr std::array<TCharsetExtension, 2> kCharsetExtensions = {{
    {"GB2312", "EUC-CN", "GBK"},
    {"EUC-KR", "EUC-KR", "CP949"},
}};

std::string QuotedDisplayName(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 8);
  quoted += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

bool LooksLikeEncodedWord(std::string_view text) {
  return text.find("=?") != std::string_view::npos;
}

std::string CharsetOfText(std::string_view text, const std::string& charset) {
  for (const TCharsetExtension& extension : kCharsetExtensions) {
    if (SameText(charset, extension.Label) &&
        !(HasEucForm(text) && (IsAscii(text) || DecodesAs(text, extension.StrictTable)))) {
      return std::string(extension.ExtendedLabel);
    }
  }
  return charset;
}

TByteSet MakeByteSet(std::string_view members) {
  TByteSet set;
  for (unsigned char byte : members) set.set(byte);
  return set;
}

const TByteSet& AddressSpecials() {
  static const TByteSet specials = MakeByteSet("\"(),.:;<>@[\\]");
  return specials;
}

THeaderSettings Utf8HeaderSettings() {
  return {bit8, 'B', "UTF-8", TCodePage::cpUtf8};
}

THeaderSettings SettingsForText(const THeaderSettings& given,
                                std::optional<TCodePage> textCodePage) {
  const bool utf8 = textCodePage == TCodePage::cpUtf8 &&
                    given.TextCodePageOrProcess() != TCodePage::cpUtf8;
  return utf8 ? Utf8HeaderSettings() : given;
}

THeaderSettings DefaultHeaderCharset() {
  const TSystemLanguageId language = SystemLanguageId();
  switch (language.Primary) {
    case 4:
      return {bit8, 'B', language.Sub == 2 ? "GB2312" : "Big5"};
    case 17:
      return {iso2022jp, 'B', "ISO-2022-JP"};
    case 18:
      return {bit8, 'B', "EUC-KR"};
    default:
      // A UTF-8 desktop's text is UTF-8; calling it ISO-8859-1 would garble it.
      return {bit8, 'Q', ProcessCodePage() == TCodePage::cpUtf8 ? "UTF-8" : "ISO-8859-1"};
  }
}

std::string UnfoldLineBreaks(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!IsLineBreak(text[i])) {
      result += text[i++];
      continue;
    }
    i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    const bool fold = i < text.size() && (text[i] == ' ' || text[i] == '\t');
    if (!fold) result += ' ';
  }
  return result;
}

std::string EncodeHeaderText(std::string_view text, const TByteSet& specials,
                             const THeaderSettings& settings) {
  std::string source = UnfoldLineBreaks(text);
  if (settings.TransferHeader == iso2022jp) source = ShiftJisToJis(source);
  if (settings.HeaderEncoding == '8') return source;

  static const TByteSet alwaysEncoded = AlwaysEncoded();
  const TByteSet trigger = alwaysEncoded | specials;
  // Commas and double quotes are escaped as well: the header list folds
  // long lines after commas and never inside double quotes, and either, left
  // plain inside an encoded word, would let a fold cut the word or stop all
  // folding after it.
  const TByteSet qEscaped = trigger | MakeByteSet("=?_,\"");
  const std::string_view s = source;

  std::string result;
  result.reserve(s.size() * 2 + 32);
  size_t runStart = std::string_view::npos;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t chunkStart = pos;
    while (pos < s.size() && IsSeparator(static_cast<unsigned char>(s[pos]))) ++pos;
    const size_t wordStart = pos;
    bool needsEncoding = false;
    while (pos < s.size() && !IsSeparator(static_cast<unsigned char>(s[pos]))) {
      needsEncoding = needsEncoding || trigger[static_cast<unsigned char>(s[pos])];
      ++pos;
    }
    needsEncoding = needsEncoding || MustEncodeWord(s.substr(wordStart, pos - wordStart));
    if (needsEncoding) {
      if (runStart == std::string_view::npos) {
        result.append(s.substr(chunkStart, wordStart - chunkStart));
        runStart = wordStart;
      }
      continue;
    }
    if (runStart != std::string_view::npos) {
      WriteRun(result, s.substr(runStart, chunkStart - runStart), settings, qEscaped);
      runStart = std::string_view::npos;
    }
    result.append(s.substr(chunkStart, pos - chunkStart));
  }
  if (runStart != std::string_view::npos) {
    WriteRun(result, s.substr(runStart), settings, qEscaped);
  }
  return result;
}

std::string EncodeAddressItem(const TIdEMailAddressItem& item, const THeaderSettings& given) {
  const THeaderSettings settings = SettingsForText(given, item.NameCodePage());
  const std::string name = UnfoldLineBreaks(item.Name());
  const std::string address = UnfoldLineBreaks(item.Address());
  if (name.empty()) return address;
  const bool needsEncoding = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127;
  });
  std::string display;
  if (!needsEncoding) display = QuotedDisplayName(name);
  // Readers decode what looks like an encoded word even between quotes, and
  // a quoted string is never folded: such names are encoded too.
  if (needsEncoding || LooksLikeEncodedWord(name) || display.size() > kMaxPlainWordLength) {
    display = EncodeHeaderText(name, AddressSpecials(), settings);
  }
  return display + " <" + address + ">";
}

std::string EncodeAddressText(const TIdEMailAddressList& list, const THeaderSettings& settings) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) text += ", ";
    text += EncodeAddressItem(list[i], settings);
  }
  return text;
}

std::string ShiftJisToJis(std::string_view text) {
  constexpr std::string_view kEnterJis = "\x1b$B";
  constexpr std::string_view kLeaveJis = "\x1b(B";
  // At most 4.5 bytes out per byte in (katakana and ASCII alternating).
  std::string out(text.size() * 5 + kLeaveJis.size(), '\0');
  size_t length = 0;
  bool jisMode = false;
  const auto append = [&](std::string_view bytes) {
    bytes.copy(out.data() + length, bytes.size());
    length += bytes.size();
  };
  const auto appendAscii = [&](unsigned char byte) {
    if (jisMode) {
      append(kLeaveJis);
      jisMode = false;
    }
    out[length++] = static_cast<char>(byte);
  };
  const auto appendJis = [&](unsigned first, unsigned second) {
    if (!jisMode) {
      append(kEnterJis);
      jisMode = true;
    }
    out[length++] = static_cast<char>(first);
    out[length++] = static_cast<char>(second);
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool hasNext = i + 1 < text.size();
    const auto next = hasNext ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 128) {
      appendAscii(byte);
    } else if (IsShiftJisLead(byte)) {
      if (hasNext && IsShiftJisTrail(next)) {
        unsigned first = byte <= 159 ? 2 * (byte - 129) + 33 : 2 * (byte - 224) + 95;
        unsigned second;
        if (next >= 159) {
          ++first;
          second = next - 126;
        } else {
          second = next <= 126 ? next - 31 : next - 32;
        }
        if (IsJisX0208Row(first)) {
          appendJis(first, second);
        } else {
          appendAscii('?');
        }
      }
      ++i;  // the pair goes, valid or not
    } else if (byte >= 161 && byte <= 223) {
      uint16_t code = kKatakanaToJis[byte - 161];
      const uint16_t voiced = VoicedKatakana(byte);
      if (voiced != 0 && next == kVoicedMark) {
        code = voiced;
        ++i;
      } else if (voiced >= 0x2550 && voiced <= 0x255C && next == kSemiVoicedMark) {
        code = voiced + 1;
        ++i;
      }
      appendJis(code >> 8, code & 0xFF);
    } else if (byte >= kFirstIbmLead && byte <= 252) {
      if (hasNext && IsShiftJisTrail(next)) appendAscii('?');
      ++i;
    } else if (byte >= 240 && byte <= 252) {
      ++i;  // user-defined characters have no JIS form
    }
    // 128, 160 and 253 to 255 are no Shift_JIS characters.
  }
  if (jisMode) append(kLeaveJis);
  out.resize(length);
  return out;
}
