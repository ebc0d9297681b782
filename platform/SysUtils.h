#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Small text helpers of the platform layer. All work on byte strings.

// Replaces each "%s" or "%d" of fmt, from left to right, with the next
// argument; "%%" gives "%". Missing arguments give the empty text, extra
// ones are ignored.
std::string Format(std::string_view fmt, std::initializer_list<std::string_view> args);

std::string IntToStr(int64_t value);

// Decimal text (optional sign, optional blanks around it) to a 32-bit
// integer. Raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
// As StrToInt, false instead of the exception (value then unchanged).
bool TryStrToInt(const std::string& text, int32_t& value);

// ASCII-only case mapping and comparison; bytes of 128 and above are left
// as they are, so double-byte text is never altered.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Removes bytes of value 32 and below from both ends.
std::string Trim(std::string_view text);
