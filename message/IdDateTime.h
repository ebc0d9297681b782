#pragma once

#include <ctime>
#include <string>

#include "platform/IdException.h"

// Date and time as the message model keeps them: days since 1899-12-30 as a
// double, the fraction being the time of day. Message dates are local time;
// time spans (such as a zone's offset) use the same unit.
using TDateTime = double;

HONGYAN_DECLARE_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);

struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int DayOfWeek = 6;  // 0 is Sunday
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time.
TDateTime Now();

// "Sun, 6 Dec 2026 09:05:03 +0800": the RFC 822 date of value, followed by
// the offset of the local zone in force at the moment of the call.
std::string FormatInternetDate(TDateTime value, bool utc);

// "+0800", "-0500"; "GMT" for a zero offset when utc is set.
std::string UtcOffsetText(TDateTime offset, bool utc);

// The local zone's offset from UTC in force now, daylight saving included,
// positive east of Greenwich. Raises EIdFailedToRetreiveTimeZoneInfo when the
// system cannot tell.
TDateTime LocalUtcOffset();

// The same for a given moment; LocalUtcOffset asks for the present one.
TDateTime LocalUtcOffsetAt(std::time_t moment);
