#pragma once

#include <string>
#include <string_view>

// The date of a received message as written: its fields and its own offset
// from UTC.
struct TIdMailDate {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int OffsetMinutes = 0;  // east of Greenwich positive
  // "-0000" and the military and unknown zone names: the local time is
  // known, its offset not.
  bool OffsetUnknown = false;
};

// Parses an RFC 5322 date-time and the obsolete forms: optional day of
// the week, two- and three-digit years, seconds left out, comments, the
// zone as "+hhmm" / "-hhmm" or as a name (UT, GMT, Z, EST ... PDT, military
// letters). Returns false when text is not a date.
bool ParseMailDate(std::string_view text, TIdMailDate& date);

// "2026-12-15T09:05:03+08:00"; "-00:00" for an unknown offset.
std::string FormatRfc3339(const TIdMailDate& date);
