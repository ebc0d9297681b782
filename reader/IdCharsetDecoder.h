#pragma once

#include <string>
#include <string_view>

// Text of received mail in any character set iconv knows, turned into
// UTF-8 for the reader's results.

// Appends bytes, read in charset, to out as UTF-8. A byte sequence that is
// not valid in charset becomes U+FFFD. Returns false when iconv does not
// know charset; bytes are then read as UTF-8 (invalid sequences replaced).
bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string& out);

bool IsValidUtf8(std::string_view text);

// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// Lower case of ASCII letters; other bytes kept.
std::string AsciiLower(std::string_view text);
