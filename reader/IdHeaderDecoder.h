#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header values of received mail turned into UTF-8 text.

using TIdDefects = std::vector<std::string>;

// Records text once: the same problem met again adds nothing.
void AddDefect(TIdDefects& defects, std::string text);

// An unstructured header value (Subject, a display name): RFC 2047 encoded
// words ("=?charset?B?...?=", "=?charset?Q?...?=") decoded in any charset
// iconv knows. Blanks between two encoded words go; adjacent words of one
// charset are joined before conversion, so a character cut across two words
// comes out whole. Other 8-bit bytes are read as UTF-8 when valid, else in
// fallbackCharset. An unknown charset keeps the word as written and records
// a defect.
std::string DecodeHeaderText(std::string_view raw, std::string_view fallbackCharset,
                             TIdDefects& defects);

// A header value with parameters: Content-Type, Content-Disposition.
struct TIdParameterHeader {
  // The value before the first ";", trimmed and lower-cased
  // ("text/plain", "attachment").
  std::string Value;
  // Parameter names lower-cased, values in UTF-8 (RFC 2231 continuations
  // joined and charsets applied; a quoted value of encoded words decoded),
  // in the order first met.
  std::vector<std::pair<std::string, std::string>> Parameters;

  // The empty text when the parameter is absent.
  std::string Parameter(std::string_view name) const;
  bool HasParameter(std::string_view name) const;
  // The RFC 2231 form ("boundary*") when there is one, else the plain one.
  std::string ParameterOrExtended(std::string_view name) const;
};

TIdParameterHeader ParseParameterHeader(std::string_view raw, std::string_view fallbackCharset,
                                        TIdDefects& defects);

// A message identifier without its angle brackets and surrounding blanks.
std::string StripMessageId(std::string_view raw);

// "%XX" escapes turned back into their bytes; a "%" without two hex digits
// stays as it is.
std::string DecodePercentEscapes(std::string_view text);
