/*
 * Turns the date text of a mail header into calendar fields and prints such fields as an RFC 3339
 * string. ParseMailDate first has the text cut into words, then walks them once from left to right
 * with a single index: optional day name, day and month, year, time, zone. Small helpers classify
 * or convert one word at a time. A bad date or time makes the parse fail, while a missing or
 * unrecognised zone only marks the offset as unknown.
 */
#include "reader/IdDateParser.h"

#include <array>
#include <cstdio>
#include <vector>

#include "reader/IdCharsetDecoder.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The date's words: runs of digits, runs of letters, signs, and ":"; the
// comments and the punctuation between them dropped.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  // Comments may nest, so depth is counted. A stray ")" never takes it below zero, and an unclosed
  // "(" drops the rest of the text.
  int commentDepth = 0;
  size_t index = 0;
  while (index < text.size()) {
    const char c = text[index];
    if (c == '(') {
      ++commentDepth;
      ++index;
    } else if (c == ')') {
      if (commentDepth > 0) --commentDepth;
      ++index;
    } else if (commentDepth > 0) {
      ++index;
    } else if (IsDigit(c) || IsLetter(c)) {
      const bool digits = IsDigit(c);
      size_t end = index;
      while (end < text.size() && (digits ? IsDigit(text[end]) : IsLetter(text[end]))) ++end;
      // A token holds one kind of character, so "10:30" gives "10", ":", "30" and "+0100" gives
      // "+", "0100". Later checks of only a token's first character rely on this.
      tokens.emplace_back(text.substr(index, end - index));
      index = end;
    } else if (c == '+' || c == '-' || c == ':') {
      tokens.emplace_back(1, c);
      ++index;
    } else {
      ++index;
    }
  }
  return tokens;
}

// Only the first three letters count, so "Dec" and "December" both give 12; 0 means no month.
int MonthNumber(const std::string& word) {
  static constexpr std::array<const char*, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = AsciiLower(word);
  if (lower.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (lower.compare(0, 3, kMonths[i]) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool IsDayName(const std::string& word) {
  static constexpr std::array<const char*, 7> kDays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};
  const std::string lower = AsciiLower(word);
  if (lower.size() < 3) return false;
  for (const char* day : kDays) {
    if (lower.compare(0, 3, day) == 0) return true;
  }
  return false;
}

// A zone name's offset in minutes; false for an unknown name.
bool ZoneNameOffset(const std::string& word, int& minutes, bool& unknown) {
  struct TZone {
    const char* Name;
    int Hours;
  };
  static constexpr std::array<TZone, 11> kZones = {{{"ut", 0},
                                                    {"utc", 0},
                                                    {"gmt", 0},
                                                    {"z", 0},
                                                    {"est", -5},
                                                    {"edt", -4},
                                                    {"cst", -6},
                                                    {"cdt", -5},
                                                    {"mst", -7},
                                                    {"mdt", -6},
                                                    {"pst", -8}}};
  const std::string lower = AsciiLower(word);
  unknown = false;
  if (lower == "pdt") {
    minutes = -7 * 60;
    return true;
  }
  // The table is searched before the single-letter rule, so "Z" is a known zero offset while other
  // single letters come out unknown.
  for (const TZone& zone : kZones) {
    if (lower == zone.Name) {
      minutes = zone.Hours * 60;
      return true;
    }
  }
  // Military letters were defined with the wrong sign; RFC 5322 reads
  // them as an unknown offset.
  if (lower.size() == 1) {
    minutes = 0;
    unknown = true;
    return true;
  }
  return false;
}

// month must be 1 to 12, since it indexes the table; the caller rules out 0 first.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ToNumber(const std::string& token, int& value) {
  // The four-character limit keeps std::stoi from overflowing and throwing.
  if (token.empty() || token.size() > 4 || !IsDigit(token[0])) return false;
  value = std::stoi(token);
  return true;
}

}  // namespace

bool ParseMailDate(std::string_view text, TIdMailDate& date) {
  const std::vector<std::string> tokens = Tokens(text);
  size_t index = 0;
  if (index < tokens.size() && IsDayName(tokens[index])) ++index;
  if (index + 2 >= tokens.size()) return false;
  // "15 Dec 2026", and the obsolete "Dec 15 2026".
  int day = 0, month = 0, year = 0;
  if (ToNumber(tokens[index], day)) {
    month = MonthNumber(tokens[index + 1]);
  } else {
    month = MonthNumber(tokens[index]);
    if (!ToNumber(tokens[index + 1], day)) return false;
  }
  const std::string& yearToken = tokens[index + 2];
  if (month == 0 || !ToNumber(yearToken, year)) return false;
  index += 3;
  // The token's length decides, not its value: "26" becomes 2026, "99" becomes 1999 and "126"
  // becomes 2026, but "0026" stays 26.
  if (yearToken.size() == 2) {
    year += year < 50 ? 2000 : 1900;
  } else if (yearToken.size() == 3) {
    year += 1900;
  }
  // Checked only once the year is complete, because February 29 depends on it.
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  int hour = 0, minute = 0, second = 0;
  if (index + 2 >= tokens.size() || !ToNumber(tokens[index], hour) || tokens[index + 1] != ":" ||
      !ToNumber(tokens[index + 2], minute)) {
    return false;
  }
  index += 3;
  // Seconds are optional and stay 0 when absent.
  if (index + 1 < tokens.size() && tokens[index] == ":" && ToNumber(tokens[index + 1], second)) {
    index += 2;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  int offset = 0;
  bool unknown = false;
  if (index + 1 < tokens.size() && (tokens[index] == "+" || tokens[index] == "-") &&
      tokens[index + 1].size() == 4 && IsDigit(tokens[index + 1][0])) {
    const int value = std::stoi(tokens[index + 1]);
    if (value % 100 > 59) return false;
    // The digits are hours and minutes, not a plain number: "-0530" gives 5 * 60 + 30 = 330, then
    // -330.
    offset = (value / 100) * 60 + value % 100;
    if (tokens[index] == "-") {
      // "-0000" means an unknown offset, whereas "+0000" is a known zero.
      unknown = offset == 0;
      offset = -offset;
    }
  } else if (index < tokens.size() && IsLetter(tokens[index][0])) {
    if (!ZoneNameOffset(tokens[index], offset, unknown)) {
      offset = 0;
      unknown = true;
    }
  } else {
    // No zone at all: the offset is not known.
    unknown = true;
  }
  // Written only here, so a failed parse leaves the caller's date untouched.
  date = {year, month, day, hour, minute, second, offset, unknown};
  // A leap second is accepted above but stored as 59.
  if (date.Second == 60) date.Second = 59;
  return true;
}

std::string FormatRfc3339(const TIdMailDate& date) {
  // The sign is printed separately, so the division works on the absolute value: -330 prints as
  // "-05:30", and an unknown zero offset as "-00:00".
  const int offset = date.OffsetMinutes < 0 ? -date.OffsetMinutes : date.OffsetMinutes;
  const char sign = date.OffsetMinutes < 0 || date.OffsetUnknown ? '-' : '+';
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.Year,
                date.Month, date.Day, date.Hour, date.Minute, date.Second, sign, offset / 60,
                offset % 60);
  return text;
}
