#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

// Text a person wrote (UTF-8) as it goes out in codePage: its bytes in the
// code page, when the readers of the charset that such text is labelled
// with read every character of it back unchanged; nothing when one would be
// lost or read as another, and the text must go out in UTF-8.
//
// What readers decode under a label, not only what the Windows table holds:
// text labelled Big5 is read with the Big5 table, which lacks the CP950
// additions (the euro sign A3E1, F9D6 to F9FE) and reads eleven CP950
// symbols as others; text labelled GB2312 or GBK is read without the CP936
// euro sign 0x80; EUC-KR or CP949 without A2E8; ISO-8859-1 has none of the
// Windows-1252 characters 0x80 to 0x9F; and Japanese text goes out in
// ISO-2022-JP, which holds only JIS X 0208.
std::optional<std::string> OutgoingText(std::string_view utf8, TCodePage codePage);
inline std::optional<std::string> OutgoingText(std::string_view utf8) {
  return OutgoingText(utf8, ProcessCodePage());
}
