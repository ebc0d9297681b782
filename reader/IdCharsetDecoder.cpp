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
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t status = iconv(handle, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, sizeof buffer - outLeft);
    if (status != static_cast<size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (error == E2BIG) continue;
    // EILSEQ or a sequence cut short at the end: one replacement, one byte
    // skipped, the shift state started afresh.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    if (inLeft == 0) break;
  }
  return true;
}
