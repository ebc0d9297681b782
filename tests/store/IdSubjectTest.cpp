/*
 * Checks with a table of subjects that BaseSubject strips reply and forward prefixes in several
 * languages from the start, tidies the blanks and reports whether a prefix was there.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/IdSubject.h"

namespace {

TEST(SubjectTest, RemovesReplyAndForwardPrefixes) {
  // hadPrefix is what tells "Re:" from an empty subject, as both have an empty base.
  const struct {
    std::string subject;
    std::string base;
    bool hadPrefix;
  } cases[] = {
      {"週報", "週報", false},
      {"Re: 週報", "週報", true},
      {"RE:週報", "週報", true},
      {"re : 週報", "週報", true},
      {"Fwd: Re: FW: Fw: AW: SV: report", "report", true},
      {"Re[2]: report", "report", true},
      {"Re(12): Re: report", "report", true},
      {"Re：週報", "週報", true},
      {"回覆：週報", "週報", true},
      {"回覆:週報", "週報", true},
      {"回复：回复：週報", "週報", true},
      {"答复: 答覆: 週報", "週報", true},
      {"轉寄: 转发: 轉發：週報", "週報", true},
      {"　回覆：　週報　", "週報", true},  // ideographic spaces
      {"  Re:  Weekly   report\t ", "Weekly report", true},
      // Words that only begin like a prefix, and prefixes not at the start.
      {"Report: done", "Report: done", false},
      {"Review", "Review", false},
      {"Fwdx: a", "Fwdx: a", false},
      {"Re[x]: a", "Re[x]: a", false},
      {"Re[]: a", "Re[]: a", false},
      {"週報 Re: 回覆", "週報 Re: 回覆", false},
      {"Re:", "", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // The flag starts as the opposite of the expected value, so a BaseSubject that leaves it unset
    // fails the case.
    bool hadPrefix = !c.hadPrefix;
    EXPECT_EQ(BaseSubject(c.subject, &hadPrefix), c.base) << c.subject;
    EXPECT_EQ(hadPrefix, c.hadPrefix) << c.subject;
  }
}

}  // namespace
