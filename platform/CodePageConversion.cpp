#include "platform/CodePageConversion.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace {

// One iconv conversion descriptor, closed when it goes.
class TIconv {
 public:
  TIconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~TIconv() { iconv_close(handle_); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  iconv_t Handle() const { return handle_; }

 private:
  iconv_t handle_;
};

// Bytes of the character in the source that iconv refused, so that it can be
// stepped over as one unit. A double-byte lead followed by a byte that can
// never be a trail byte (below 0x40 in every supported code page) is a
// character of its own: the byte after it is kept.
size_t RefusedCharLength(std::string_view source, size_t index, TCodePage sourceCodePage) {
  const size_t length = CharLength(source, index, sourceCodePage);
  if (length == 2 && IsDoubleByteCodePage(sourceCodePage) &&
      static_cast<unsigned char>(source[index + 1]) < 0x40) {
    return 1;
  }
  return length == 0 ? 1 : length;
}

std::string Convert(std::string_view source, TCodePage from, TCodePage to) {
  // iconv works through everything it is given before it reports a
  // character it refuses, so it is given bounded pieces: text full of such
  // characters then costs no more than clean text.
  constexpr size_t kPiece = 256;
  TIconv converter(CodePageIconvName(to), CodePageIconvName(from));
  // Every supported code page needs at most four bytes per source byte.
  std::string result(std::min(source.size(), kPiece) * 4 + 4, '\0');
  size_t written = 0;
  size_t index = 0;
  while (index < source.size()) {
    const size_t piece = std::min(source.size() - index, kPiece);
    char* in = const_cast<char*>(source.data() + index);
    size_t inLeft = piece;
    if (result.size() - written < piece * 4 + 4) result.resize(written + piece * 4 + 4);
    char* out = result.data() + written;
    size_t outLeft = result.size() - written;
    const size_t status = iconv(converter.Handle(), &in, &inLeft, &out, &outLeft);
    const int error = errno;
    index += piece - inLeft;
    written = result.size() - outLeft;
    if (status != static_cast<size_t>(-1) || error == E2BIG) continue;
    // A character cut at the end of a piece that is not the end of the text
    // comes whole with the next piece.
    if (error == EINVAL && index + inLeft < source.size()) continue;
    // EILSEQ (not convertible or not valid) or EINVAL (cut short at the end).
    result[written++] = '?';
    index += RefusedCharLength(source, index, from);
    iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  result.resize(written);
  return result;
}

}  // namespace

std::string Utf8ToCodePage(std::string_view utf8, TCodePage codePage) {
  return Convert(utf8, TCodePage::cpUtf8, codePage);
}

std::string CodePageToUtf8(std::string_view bytes, TCodePage codePage) {
  return Convert(bytes, codePage, TCodePage::cpUtf8);
}

std::string ConvertCodePage(std::string_view text, TCodePage from, TCodePage to) {
  if (from == to) return std::string(text);
  return Convert(text, from, to);
}

bool DecodesAs(std::string_view text, const char* charset) {
  TIconv converter("UTF-8", charset);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(converter.Handle(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) &&
        errno != E2BIG) {
      return false;
    }
  }
  return true;
}

TCodePage CodePageFromCharsetName(std::string_view charset) {
  std::string name;
  for (char c : charset) {
    if (c != '-' && c != '_')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (name == "utf8") return TCodePage::cpUtf8;
  if (name.rfind("big5", 0) == 0 || name == "cp950") return TCodePage::cpBig5;
  if (name == "gbk" || name == "gb2312" || name == "gb18030" || name == "euccn" ||
      name == "cp936") {
    return TCodePage::cpGbk;
  }
  if (name == "sjis" || name == "shiftjis" || name == "cp932") return TCodePage::cpShiftJis;
  if (name == "euckr" || name == "cp949") return TCodePage::cpEucKr;
  return TCodePage::cpWestern;
}
