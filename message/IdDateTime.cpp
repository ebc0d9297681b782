/*
 * Converts between calendar fields and TDateTime, a count of days from 1899-12-30 whose fraction
 * is the time of day, and writes such values as header dates with a zone offset. Encoding and
 * decoding meet in a day count from 1970-01-01, which kUnixEpochDays shifts to the TDateTime
 * start. FormatInternetDate decodes a value and appends the local offset, which is itself held as
 * a fraction of a day.
 */
#include "message/IdDateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kMinutesPerDay = 1440;
// Days from 1970-01-01 to 1899-12-30, the day the TDateTime count starts.
constexpr int64_t kUnixEpochDays = 25569;

const char* const kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward minus infinity for a positive b, where plain division rounds toward zero:
// FloorDiv(-1, 400) is -1. Dates before an epoch thus keep a remainder of zero or more.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Proleptic Gregorian calendar, days counted from 1970-01-01.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of its year; January and
  // February belong to the year before. For 1970-01-01 the year is 1969, era 4, yearOfEra 369,
  // dayOfYear 306 and dayOfEra 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, TDateTimeParts& parts) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  // The leap days are taken out before dividing by 365. On the last day of an era, 146096, this
  // leaves 145999 / 365 = 399; without the corrections the result would be 400, one year too many.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  parts.Day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  parts.Month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  parts.Year = static_cast<int>(yearOfEra + era * 400 + (parts.Month <= 2));
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDays;
  const int64_t milliseconds =
      ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(days) + static_cast<double>(milliseconds) / kMillisecondsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Rounded to the millisecond first, so that 0.5 / 86400 is 00:00:00.500
  // and not 00:00:00.499 through the binary fraction.
  const auto total = static_cast<int64_t>(std::llround(value * kMillisecondsPerDay));
  // Floored, so the time of day counts forward from midnight for negative values too: -0.25 is day
  // -1 at 18:00.
  const int64_t days = FloorDiv(total, kMillisecondsPerDay);
  int64_t milliseconds = total - days * kMillisecondsPerDay;
  TDateTimeParts parts;
  CivilFromDays(days - kUnixEpochDays, parts);
  // Day 0, 1899-12-30, was a Saturday, hence the 6 with Sunday as 0; the second modulo keeps
  // earlier days within 0 to 6.
  parts.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
  parts.Hour = static_cast<int>(milliseconds / 3600000);
  milliseconds %= 3600000;
  parts.Minute = static_cast<int>(milliseconds / 60000);
  milliseconds %= 60000;
  parts.Second = static_cast<int>(milliseconds / 1000);
  parts.Millisecond = static_cast<int>(milliseconds % 1000);
  return parts;
}

TDateTime Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  if (::localtime_r(&now.tv_sec, &local) == nullptr) {
    // Without local time the result falls back to UTC, in whole seconds.
    return static_cast<double>(now.tv_sec) / 86400 + kUnixEpochDays;
  }
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

// The value is printed as it stands, not shifted by the offset; utc merely selects "GMT" over
// "+0000". Throws when LocalUtcOffset does.
std::string FormatInternetDate(TDateTime value, bool utc) {
  const TDateTimeParts parts = DecodeDateTime(value);
  return std::string(kWeekdayNames[parts.DayOfWeek]) + ", " + std::to_string(parts.Day) + " " +
         kMonthNames[parts.Month - 1] + " " + std::to_string(parts.Year) + " " +
         TwoDigits(parts.Hour) + ":" + TwoDigits(parts.Minute) + ":" + TwoDigits(parts.Second) +
         " " + UtcOffsetText(LocalUtcOffset(), utc);
}

// The sign comes from offset and the digits from its magnitude: -330 / 1440.0 gives 330 minutes
// and "-0530".
std::string UtcOffsetText(TDateTime offset, bool utc) {
  if (utc && offset == 0) return "GMT";
  // Rounded to the millisecond, then cut to whole minutes: seconds of an
  // offset are not shown.
  const int64_t minutes = std::llround(std::fabs(offset) * kMillisecondsPerDay) / 60000;
  return (offset >= 0 ? "+" : "-") + TwoDigits(static_cast<int>(minutes / 60)) +
         TwoDigits(static_cast<int>(minutes % 60));
}

TDateTime LocalUtcOffset() {
  return LocalUtcOffsetAt(std::time(nullptr));
}

TDateTime LocalUtcOffsetAt(std::time_t moment) {
  std::tm local{};
  // -1 is what std::time returns on failure, so it is refused as a moment.
  if (moment == static_cast<std::time_t>(-1) || ::localtime_r(&moment, &local) == nullptr) {
    throw EIdFailedToRetreiveTimeZoneInfo("Failed attempting to retrieve time zone information.");
  }
  // Whole minutes, as the zone rules give them; tm_gmtoff is seconds east.
  const long minutes = local.tm_gmtoff / 60;
  return static_cast<double>(minutes) / kMinutesPerDay;
}
