/*
 * Checks the offset from UTC, and the mail date text that ends in one, against fixed tables and
 * Python's own date parser. Offsets are fractions of a day. The zone comes from the process-wide
 * TZ setting, so each test that depends on it creates its scope object before the call under test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "message/IdDateTime.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs a test under the time zone rules of a TZ value, restoring the
// process's own afterwards.
class TTimeZoneScope {
 public:
  explicit TTimeZoneScope(const char* zone) {
    // The old value is copied into a string because setenv may overwrite the memory that getenv
    // points to.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TTimeZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

constexpr double kHour = 1.0 / 24;

}  // namespace

TEST(UtcOffsetText, SignHoursAndMinutes) {
  struct Case {
    double offset;
    bool utc;
    const char* text;
  };
  // The flag matters only for a zero offset, which becomes GMT. The sign covers hours and minutes
  // together: -9.75 hours gives -0945.
  const Case cases[] = {
      {8 * kHour, false, "+0800"},
      {-5 * kHour, false, "-0500"},
      {5.5 * kHour, false, "+0530"},
      {0, false, "+0000"},
      {0, true, "GMT"},
      {8 * kHour, true, "+0800"},
      {-0.5 * kHour, false, "-0030"},
      {-9.75 * kHour, true, "-0945"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UtcOffsetText(c.offset, c.utc), c.text) << c.offset;
  }
}

TEST(LocalUtcOffset, IsTheOffsetInForceNow) {
  struct Case {
    const char* zone;
    const char* text;
  };
  // POSIX zone texts count hours west of Greenwich, so UTC-8 lies east and gives +0800.
  const Case cases[] = {
      {"UTC-8", "+0800"},
      {"EST5", "-0500"},
      {"IST-5:30", "+0530"},
      {"UTC0", "+0000"},
      // Daylight saving all year round: the daylight offset is the one in force.
      {"AAA3BBB,J1/0,J365/25", "-0200"},
  };
  for (const Case& c : cases) {
    TTimeZoneScope zone(c.zone);
    EXPECT_EQ(UtcOffsetText(LocalUtcOffset(), false), c.text) << c.zone;
  }
}

TEST(LocalUtcOffset, ReportsWhenTheSystemCannotTell) {
  try {
    LocalUtcOffsetAt(std::numeric_limits<std::time_t>::max());
    FAIL() << "no exception";
  } catch (const EIdFailedToRetreiveTimeZoneInfo& error) {
    EXPECT_STREQ(error.what(), "Failed attempting to retrieve time zone information.");
  }
}

TEST(FormatInternetDate, EnglishNamesTwoDigitTimeAndTodaysOffset) {
  TTimeZoneScope zone("UTC-8");
  struct Case {
    TDateTime value;
    const char* text;
  };
  // Whole numbers count days from 30 December 1899 and the fraction is the time of day, so 46362.5
  // is noon. The 999 milliseconds are dropped, not rounded up to the next second.
  const Case cases[] = {
      {EncodeDateTime(2026, 12, 6, 9, 5, 3), "Sun, 6 Dec 2026 09:05:03 +0800"},
      {EncodeDateTime(2024, 2, 29), "Thu, 29 Feb 2024 00:00:00 +0800"},
      {EncodeDateTime(1999, 12, 31, 23, 59, 59), "Fri, 31 Dec 1999 23:59:59 +0800"},
      {EncodeDateTime(2000, 1, 1, 12), "Sat, 1 Jan 2000 12:00:00 +0800"},
      {EncodeDateTime(2038, 1, 19, 3, 14, 8, 999), "Tue, 19 Jan 2038 03:14:08 +0800"},
      {0, "Sat, 30 Dec 1899 00:00:00 +0800"},
      {46362.5, "Sun, 6 Dec 2026 12:00:00 +0800"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInternetDate(c.value, false), c.text);
  }
  // This scope ends before the outer one, so TZ goes back to UTC-8 first and then to the process's
  // own value.
  TTimeZoneScope utc("UTC0");
  EXPECT_EQ(FormatInternetDate(EncodeDateTime(2026, 7, 1), true), "Wed, 1 Jul 2026 00:00:00 GMT");
}

TEST(FormatInternetDate, NowIsReadByPythonAsThePresentMoment) {
  // Standard time is 3 hours ahead and daylight time, in force all year, is 4, so an offset that
  // ignored daylight saving would fail the last check.
  TTimeZoneScope zone("XST-3XDT,J1/0,J365/25");
  const std::string date = FormatInternetDate(Now(), false);
  const TPythonResult result = RunPython(
      "import email.utils, sys, time\n"
      "parsed = email.utils.parsedate_to_datetime(open(sys.argv[1]).read())\n"
      "print(round(abs(parsed.timestamp() - time.time())), parsed.utcoffset().total_seconds())\n",
      date);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  int skew = -1;
  double offset = 0;
  ASSERT_EQ(std::sscanf(result.Output.c_str(), "%d %lf", &skew, &offset), 2) << result.Output;
  EXPECT_LE(skew, 5) << date;
  EXPECT_EQ(offset, 4 * 3600) << date;
}
