#pragma once

#include <string>
#include <string_view>

#include "platform/CodePage.h"

// Conversion between UTF-8 (the text of the user interface toolkit) and the
// byte strings of the library, which are in the process code page.
//
// Neither direction fails: a character that the target cannot hold, or a
// byte sequence that is not valid in the source, becomes one "?".

std::string Utf8ToCodePage(std::string_view utf8, TCodePage codePage);
inline std::string Utf8ToCodePage(std::string_view utf8) {
  return Utf8ToCodePage(utf8, ProcessCodePage());
}

std::string CodePageToUtf8(std::string_view bytes, TCodePage codePage);
inline std::string CodePageToUtf8(std::string_view bytes) {
  return CodePageToUtf8(bytes, ProcessCodePage());
}

// Between any two code pages, with the same "?" rule.
std::string ConvertCodePage(std::string_view text, TCodePage from, TCodePage to);

// True when iconv reads every byte of text as a character of charset (an
// iconv name such as "EUC-CN"): text that holds no character outside it.
bool DecodesAs(std::string_view text, const char* charset);

// The code page of a character set name as locales and MIME write it
// ("UTF-8", "utf8", "Big5", "GBK", "GB2312", "SJIS", "eucKR", ...).
// Unknown names give the Western code page.
TCodePage CodePageFromCharsetName(std::string_view charset);
