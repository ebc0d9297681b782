#pragma once

#include <string>
#include <string_view>

// The charset 8-bit text most likely is in, lower-cased ("big5", "gb18030",
// "euc-kr"), or the empty text when the detector cannot tell. Used by the
// store for text parts whose label is missing or wrong.
std::string GuessCharset(std::string_view bytes);
