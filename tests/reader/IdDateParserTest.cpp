/*
 * Parses mail dates in current and older forms and compares them, written out by FormatRfc3339,
 * with the expected text, or expects a refusal.
 */
#include "reader/IdDateParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DateParserTest, CurrentAndObsoleteForms) {
  // Short years are completed: 26 is 2026, 99 is 1999, and 126 counts from 1900 and is 2026 as
  // well. GMT, UT and Z give +00:00, while -0000 and the letter A give -00:00, which in RFC 3339
  // means that the local offset is unknown.
  const struct {
    std::string text;
    std::string rfc3339;  // empty: not a date
  } cases[] = {
      {"Tue, 15 Dec 2026 09:05:03 +0800", "2026-12-15T09:05:03+08:00"},
      {"15 Dec 2026 09:05:03 -0330", "2026-12-15T09:05:03-03:30"},
      {"Tue, 15 Dec 2026 09:05 +0000", "2026-12-15T09:05:00+00:00"},
      {"Tue, 15 Dec 2026 09:05:03 -0000", "2026-12-15T09:05:03-00:00"},
      {"Tue,  1 Dec 2026 09:05:03 GMT", "2026-12-01T09:05:03+00:00"},
      {"Tue, 15 Dec 26 09:05:03 EST", "2026-12-15T09:05:03-05:00"},
      {"Wed, 15 Dec 99 09:05:03 PDT", "1999-12-15T09:05:03-07:00"},
      {"15 Dec 126 09:05:03 UT", "2026-12-15T09:05:03+00:00"},
      {"Tue, 15 Dec 2026 09:05:03 +0800 (CST)", "2026-12-15T09:05:03+08:00"},
      {"Tue (a comment), 15 Dec 2026 09 : 05 : 03 Z", "2026-12-15T09:05:03+00:00"},
      {"Tue, 15 December 2026 09:05:03 A", "2026-12-15T09:05:03-00:00"},
      {"Dec 15 2026 09:05:03 +0100", "2026-12-15T09:05:03+01:00"},
      {"29 Feb 2024 00:00:00 +0000", "2024-02-29T00:00:00+00:00"},
      {"", ""},
      {"yesterday", ""},
      {"30 Feb 2026 10:00:00 +0000", ""},
      {"15 Foo 2026 10:00:00 +0000", ""},
      {"15 Dec 2026 25:00:00 +0000", ""},
      {"15 Dec 2026", ""},
  };
  for (const auto& c : cases) {
    TIdMailDate date;
    const bool parsed = ParseMailDate(c.text, date);
    EXPECT_EQ(parsed, !c.rfc3339.empty()) << c.text;
    // A refused text leaves no date worth formatting.
    if (parsed) {
      EXPECT_EQ(FormatRfc3339(date), c.rfc3339) << c.text;
    }
  }
}

}  // namespace
