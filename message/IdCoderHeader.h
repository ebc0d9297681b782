#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

class TIdEMailAddressItem;
class TIdEMailAddressList;

// Header text encoding: RFC 2047 encoded words for header values that hold
// bytes a header may not carry, the default header charset of the system
// language, and the Shift_JIS to ISO-2022-JP conversion.

// How header text travels: iso2022jp converts Shift_JIS text to ISO-2022-JP
// before it is encoded; bit7 and bit8 leave the bytes as they are.
enum TTransfer { bit7, bit8, iso2022jp };

struct THeaderSettings {
  TTransfer TransferHeader = bit8;
  // 'B' or 'Q' (either case, written as given) names the encoding of the
  // encoded words; '8' sends header text unencoded.
  char HeaderEncoding = 'B';
  // The charset named in every encoded word.
  std::string CharSet;
  // The code page of the text to encode, which tells where its characters
  // begin and end; unset: the process code page.
  std::optional<TCodePage> TextCodePage = std::nullopt;

  TCodePage TextCodePageOrProcess() const { return TextCodePage.value_or(ProcessCodePage()); }
};

// A set of byte values.
using TByteSet = std::bitset<256>;

TByteSet MakeByteSet(std::string_view members);

// The special characters of RFC 822 addresses: a display-name word holding
// one of them is encoded rather than left plain.
const TByteSet& AddressSpecials();

// The settings that the system language calls for.
THeaderSettings DefaultHeaderCharset();

// The settings for text in UTF-8, whatever the system language: encoded
// words "=?UTF-8?B?...?=".
THeaderSettings Utf8HeaderSettings();

// The settings for text kept in textCodePage (none: the process code
// page): text kept in UTF-8 goes out in UTF-8, whatever the header charset
// of given.
THeaderSettings SettingsForText(const THeaderSettings& given,
                                std::optional<TCodePage> textCodePage);

// The charset label for text in the process code page, where charset is the
// header charset: a national standard's label ("GB2312", "EUC-KR") while
// every character of text belongs to the standard, else the name of the
// Windows code page that extends it ("GBK", "CP949"), which readers then
// decode the text with. Any other charset is returned as it is.
std::string CharsetOfText(std::string_view text, const std::string& charset);

// Whether text holds "=?", the opening of an encoded word: readers decode
// such text in headers, even inside a word or a quoted string.
bool LooksLikeEncodedWord(std::string_view text);

// Turns the words of text that hold control or 8-bit bytes, or bytes of
// specials, or "=?", or that are too long for a 998-octet line, into
// encoded words of at most 75 characters, consecutive words joined by
// CR LF TAB. A line break in text never reaches the result as one:
// the result holds no CR or LF other than those CR LF TAB joins.
std::string EncodeHeaderText(std::string_view text, const TByteSet& specials,
                             const THeaderSettings& settings);

// One address for "From", "To" and the like: the display name, encoded when
// it holds control or 8-bit bytes and quoted otherwise, then the address in
// angle brackets; the bare address when there is no name.
std::string EncodeAddressItem(const TIdEMailAddressItem& item, const THeaderSettings& settings);

// The addresses of list, joined by ", ".
std::string EncodeAddressText(const TIdEMailAddressList& list, const THeaderSettings& settings);

// Shift_JIS to ISO-2022-JP (JIS X 0208 between ESC "$B" and ESC "(B").
// Half-width katakana become their full-width forms; bytes that form no
// Shift_JIS character are dropped, and characters of the Windows table that
// JIS X 0208 lacks (rows 9 to 15 and 85 to 94, the IBM extensions) become
// "?", so that every reader of ISO-2022-JP decodes the result.
std::string ShiftJisToJis(std::string_view text);

// Header values are single lines: a line break followed by a blank or a tab
// is a fold and is removed (RFC 5322 unfolding); any other line break (CR LF,
// a lone CR, a lone LF) becomes one blank. Text without CR or LF is returned
// unchanged.
std::string UnfoldLineBreaks(std::string_view text);
