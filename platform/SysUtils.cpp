/*
 * Formats, parses, case-maps and trims byte strings without shared state. Integer parsing goes
 * through Trim and then from_chars, and StrToInt merely turns a false from TryStrToInt into an
 * exception.
 */
#include "platform/SysUtils.h"

#include <cctype>
#include <charconv>

#include "platform/IdException.h"

std::string Format(std::string_view fmt, std::initializer_list<std::string_view> args) {
  std::string result;
  result.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c == '%' && i + 1 < fmt.size()) {
      const char kind = fmt[i + 1];
      if (kind == '%') {
        result += '%';
        ++i;
        continue;
      }
      if (kind == 's' || kind == 'd') {
        // The argument's text is not scanned again, so a "%s" inside it stays as it is.
        if (next != args.end()) result += *next++;
        ++i;
        continue;
      }
    }
    // A "%" at the very end or before another letter lands here too: "5%" and "%x" come out
    // unchanged.
    result += c;
  }
  return result;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt(const std::string& text, int32_t& value) {
  const std::string trimmed = Trim(text);
  std::string_view digits = trimmed;
  // from_chars takes a minus but no plus sign, so "+7" must lose its plus first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int32_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // The end test refuses "12x", and error covers "2147483648", which overflows. "+-5" has become
  // "-5" by now, so only the last test refuses it.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (digits.front() == '-' && trimmed.front() == '+')) {
    return false;
  }
  value = parsed;
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

namespace {
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The unsigned casts matter: where char is signed, bytes from 128 up would be negative and be
// stripped as blanks. All-blank text gives an empty string.
std::string Trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return std::string(text.substr(first, last - first));
}
