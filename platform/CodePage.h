#pragma once

#include <string_view>

// The process code page: the character set of every byte string the library
// handles. Fixed at start-up from the process locale (see SystemLocale.h);
// tests may set it explicitly.
enum class TCodePage {
  cpWestern,   // single-byte Western (ISO-8859-1 / Windows-1252)
  cpUtf8,      // UTF-8, a desktop running a UTF-8 locale
  cpBig5,      // Traditional Chinese, double-byte
  cpGbk,       // Simplified Chinese, double-byte
  cpShiftJis,  // Japanese, double-byte
  cpEucKr,     // Korean, double-byte
};

TCodePage ProcessCodePage();
void SetProcessCodePage(TCodePage codePage);

// True for the double-byte code pages (Big5, GBK, Shift_JIS, EUC-KR).
bool IsDoubleByteCodePage(TCodePage codePage);

// True when byte is the first byte of a two-byte character in codePage.
// Always false for single-byte code pages and for UTF-8.
bool IsLeadByte(unsigned char byte, TCodePage codePage);
inline bool IsLeadByte(unsigned char byte) { return IsLeadByte(byte, ProcessCodePage()); }

// Length in bytes of the character that starts at text[index] (1 or 2 in the
// double-byte code pages; 1 to 4 in UTF-8), never running past the end of
// text. A lead byte at the very end counts as one byte.
size_t CharLength(std::string_view text, size_t index, TCodePage codePage);
inline size_t CharLength(std::string_view text, size_t index) {
  return CharLength(text, index, ProcessCodePage());
}

// The iconv name of a code page: the Windows tables of the double-byte code
// pages ("CP950", "CP936", "CP932", "CP949"), which hold characters the bare
// national tables lack (the full-width tilde and minus of Japanese, the
// extra Hangul syllables of Korean); "UTF-8"; "WINDOWS-1252".
const char* CodePageIconvName(TCodePage codePage);
