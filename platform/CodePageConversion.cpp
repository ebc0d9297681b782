#include "platform/CodePageConversion.h"

#include <iconv.h>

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
  TIconv converter(CodePageIconvName(to), CodePageIconvName(from));
  // Every supported code page needs at most four bytes per source byte.
  std::string result(source.size() * 4 + 4, '\0');
  size_t written = 0;
  size_t index = 0;
  while (index < source.size()) {
    char* in = const_cast<char*>(source.data() + index);
    size_t inLeft = source.size() - index;
    char* out = result.data() + written;
    size_t outLeft = result.size() - written;
    const size_t status = iconv(converter.Handle(), &in, &inLeft, &out, &outLeft);
    const int error = errno;
    index = source.size() - inLeft;
    written = result.size() - outLeft;
    if (status != static_cast<size_t>(-1)) break;
    if (error == E2BIG) {
      result.resize(result.size() * 2);
      continue;
    }
    // EILSEQ (not convertible or not valid) or EINVAL (cut short at the end).
    if (written == result.size()) result.resize(result.size() * 2);
    result[written++] = '?';
    index += RefusedCharLength(source, index, from);
    iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a pending shift state (none of the supported code pages has one,
  // but iconv allows it).
  char* out = result.data() + written;
  size_t outLeft = result.size() - written;
  iconv(converter.Handle(), nullptr, nullptr, &out, &outLeft);
  written = result.size() - outLeft;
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
