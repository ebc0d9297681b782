#include "reader/IdCharsetDecoder.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[index], 0 when it is not one.
size_t ValidSequenceLength(std::string_view text, size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (index + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[index + i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void AppendValidUtf8(std::string_view text, std::string& out) {
  size_t index = 0;
  while (index < text.size()) {
    const size_t length = ValidSequenceLength(text, index);
    if (length == 0) {
      out += kReplacement;
      ++index;
    } else {
      out.append(text.substr(index, length));
      index += length;
    }
  }
}

bool IsUtf8Name(std::string_view charset) {
  const std::string name = AsciiLower(charset);
  return name == "utf-8" || name == "utf8";
}

bool IsAsciiName(std::string_view charset) {
  const std::string name = AsciiLower(charset);
  return name == "us-ascii" || name == "ascii" || name.empty();
}

// The iconv name for charset labels that iconv does not take as they are
// written: Python's codec names in headers of its legacy classes, and
// labels that mail programs write for a larger character set.
std::string IconvCharsetName(std::string_view charset) {
  std::string name = AsciiLower(charset);
  std::replace(name.begin(), name.end(), '_', '-');
  static const std::pair<const char*, const char*> kAliases[] = {
      {"big5-tw", "BIG5"},          {"big5-hkscs", "BIG5-HKSCS"}, {"eucgb2312-cn", "GBK"},
      {"gb2312", "GBK"},            {"x-gbk", "GBK"},             {"ks-c-5601-1987", "CP949"},
      {"ks-c-5601", "CP949"},       {"x-sjis", "SHIFT_JIS"},      {"shift-jis", "SHIFT_JIS"},
      {"x-euc-jp", "EUC-JP"},       {"iso-8859-8-i", "ISO-8859-8"}, {"unicode-1-1-utf-7", "UTF-7"},
      {"euc-cn", "GBK"},            {"cp936", "GBK"},
      // The larger set reads what the smaller one does, and half-width
      // katakana (ESC ( I) and JIS X 0212 (ESC $ ( D) besides.
      {"iso-2022-jp", "ISO-2022-JP-2"}, {"csiso2022jp", "ISO-2022-JP-2"},
      {"iso-2022-jp-1", "ISO-2022-JP-2"},
  };
  for (const auto& [alias, iconvName] : kAliases) {
    if (name == alias) return iconvName;
  }
  return std::string(charset);
}

// Opening a converter loads its module and closing the last one unloads it,
// which costs far more than converting a header: converters stay open, a
// few per thread, and are reset before each use. Refused names are kept
// too, as a null entry.
class TConverterCache {
 public:
  ~TConverterCache() {
    for (const TEntry& entry : entries_) {
      if (entry.Handle != kInvalid) iconv_close(entry.Handle);
    }
  }

  // The converter from name to UTF-8 in its start state; kInvalid when
  // iconv does not know name.
  iconv_t ToUtf8(const std::string& name) {
    for (const TEntry& entry : entries_) {
      if (entry.Name == name) {
        if (entry.Handle != kInvalid) iconv(entry.Handle, nullptr, nullptr, nullptr, nullptr);
        return entry.Handle;
      }
    }
    if (entries_.size() >= kMaxEntries) {
      if (entries_.front().Handle != kInvalid) iconv_close(entries_.front().Handle);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({name, iconv_open("UTF-8", name.c_str())});
    return entries_.back().Handle;
  }

  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

 private:
  static constexpr size_t kMaxEntries = 16;
  struct TEntry {
    std::string Name;
    iconv_t Handle;
  };
  std::vector<TEntry> entries_;
};

thread_local TConverterCache g_converters;

bool IsIso2022Jp(std::string_view iconvName) { return iconvName.rfind("ISO-2022-JP", 0) == 0; }

// Appends what iconv makes of in (from *position, up to end) and moves
// position past what it converted. Stops at the first byte it cannot
// read; true when all was read.
bool ConvertRun(iconv_t handle, std::string_view bytes, size_t& position, std::string& out) {
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data()) + position;
  size_t inLeft = bytes.size() - position;
  for (;;) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t status = iconv(handle, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, sizeof buffer - outLeft);
    position = bytes.size() - inLeft;
    if (status != static_cast<size_t>(-1)) {
      if (inLeft == 0) return true;
      continue;
    }
    if (error != E2BIG) return false;
  }
}

// An ISO-2022 escape sequence at bytes[at]: ESC, intermediate bytes, a
// final byte. Its length, 0 when it is cut short.
size_t EscapeLength(std::string_view bytes, size_t at) {
  size_t end = at + 1;
  while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
  return end < bytes.size() ? end + 1 - at : 0;
}

// A JIS X 0208 code that the JIS tables lack, read as Windows code page
// 932 reads it: the NEC and IBM rows of carrier and Windows mail.
bool AppendCp932(unsigned char j1, unsigned char j2, std::string& out) {
  if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return false;
  const char sjis[2] = {static_cast<char>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0)),
                        static_cast<char>(j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E))};
  // Its own converter: taking one from the cache could close the one the
  // caller is using.
  struct TConverter {
    iconv_t Handle = iconv_open("UTF-8", "CP932");
    ~TConverter() {
      if (Handle != TConverterCache::kInvalid) iconv_close(Handle);
    }
  };
  thread_local TConverter cp932;
  const iconv_t handle = cp932.Handle;
  if (handle == TConverterCache::kInvalid) return false;
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  std::string converted;
  size_t position = 0;
  if (!ConvertRun(handle, std::string_view(sjis, 2), position, converted) || converted.empty()) {
    return false;
  }
  out += converted;
  return true;
}

// ISO-2022-JP text: a code the tables cannot map is one character, replaced,
// and the text goes on in the mode it was in (iconv itself would fall back
// to ASCII and misread the rest of the run).
void Iso2022JpToUtf8(iconv_t handle, std::string_view bytes, std::string& out) {
  size_t position = 0;
  size_t scanned = 0;
  std::string_view designation;  // the last escape sequence read
  while (!ConvertRun(handle, bytes, position, out)) {
    for (; scanned < position; ++scanned) {
      if (bytes[scanned] != '\x1b') continue;
      const size_t length = EscapeLength(bytes, scanned);
      if (length == 0) break;
      designation = bytes.substr(scanned, length);
      scanned += length - 1;
    }
    size_t skip = 1;
    if (bytes[position] == '\x1b') {
      skip = std::max<size_t>(EscapeLength(bytes, position), 1);  // an escape iconv does not know
    } else if (designation.size() >= 3 && designation[1] == '$' &&
               static_cast<unsigned char>(bytes[position]) >= 0x21 && position + 1 < bytes.size()) {
      skip = 2;
    }
    const bool jis0208 = designation == "\x1b$B" || designation == "\x1b$@";
    if (!(skip == 2 && jis0208 &&
          AppendCp932(static_cast<unsigned char>(bytes[position]),
                      static_cast<unsigned char>(bytes[position + 1]), out))) {
      out += kReplacement;
    }
    position += skip;
    scanned = std::max(scanned, position);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    if (!designation.empty()) {
      size_t at = 0;
      std::string ignored;
      ConvertRun(handle, designation, at, ignored);
    }
    if (position >= bytes.size()) break;
  }
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t index = 0; index < text.size();) {
    const size_t length = ValidSequenceLength(text, index);
    if (length == 0) return false;
    index += length;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendValidUtf8(text, out);
  return out;
}

bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& out) {
  // The common cases skip iconv; US-ASCII text with 8-bit bytes gets the
  // replacement character for each of them.
  if (IsUtf8Name(charset)) {
    AppendValidUtf8(bytes, out);
    return true;
  }
  if (IsAsciiName(charset)) {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += kReplacement;
      }
    }
    return true;
  }
  const std::string name = IconvCharsetName(charset);
  const iconv_t handle = g_converters.ToUtf8(name);
  if (handle == TConverterCache::kInvalid) {
    AppendValidUtf8(bytes, out);
    return false;
  }
  if (IsIso2022Jp(name)) {
    Iso2022JpToUtf8(handle, bytes, out);
    return true;
  }
  size_t position = 0;
  while (!ConvertRun(handle, bytes, position, out)) {
    // EILSEQ or a sequence cut short at the end: one replacement, one byte
    // skipped, the shift state started afresh.
    out += kReplacement;
    ++position;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    if (position >= bytes.size()) break;
  }
  return true;
}
