/*
 * Runs query strings through ParseQuery and checks the tree, or the error, that comes out. For
 * good queries Describe flattens the tree to one line of text, so a whole parse can be compared
 * with a string in a table. Days depend on the local time zone, so the tests that check them
 * create a TLocalTimeZone before they parse. Bad queries must throw EIdQueryError, whose position
 * and message are both compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "store/IdQuery.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// The enum value is the index, so the names must stand in the order of TIdQueryField. Value 0
// prints nothing, so a term without a field shows as "[a]" and one with a field as "from:[alice]".
std::string FieldName(TIdQueryField field) {
  static const char* const kNames[] = {"", "from:", "to:", "cc:", "subject:", "body:", "filename:"};
  return kNames[static_cast<int>(field)];
}

// Indexed like FieldName, so a new flag needs its name here at the same place.
std::string FlagName(TIdQueryFlag flag) {
  static const char* const kNames[] = {"unread", "flagged", "replied", "draft"};
  return kNames[static_cast<int>(flag)];
}

// The tree as a short s-expression, dates as local "YYYY-MM-DD HH:MM".
std::string Describe(const TIdQueryNode& node) {
  const auto children = [&](const char* name) {
    std::string text = std::string("(") + name;
    for (const TIdQueryNode& child : node.Children) text += " " + Describe(child);
    return text + ")";
  };
  const auto local = [](int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&time, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return std::string(text);
  };
  switch (node.Kind) {
    case TIdQueryKind::All:
      return "(all)";
    case TIdQueryKind::And:
      return children("and");
    case TIdQueryKind::Or:
      return children("or");
    case TIdQueryKind::Not:
      return children("not");
    case TIdQueryKind::Text:
      // The star stands outside the brackets, so a prefix search "[repo]*" differs from a quoted
      // literal star "[repo*]".
      return FieldName(node.Field) + "[" + node.Text + "]" + (node.Prefix ? "*" : "");
    case TIdQueryKind::Flag:
      return "is:" + FlagName(node.Flag);
    case TIdQueryKind::HasAttachment:
      return "has:attachment";
    case TIdQueryKind::Folder:
      return "folder:[" + node.Text + "]";
    case TIdQueryKind::MessageId:
      return "id:[" + node.Text + "]";
    case TIdQueryKind::Thread:
      return "thread:" + std::to_string(node.Number);
    case TIdQueryKind::DateRange:
      // The extreme values mark an open end and print as nothing. DateUntil is the first moment
      // after the range: "date:2024-12-31" prints 2025-01-01 00:00 as its end.
      return "date:" + (node.DateFrom == INT64_MIN ? "" : local(node.DateFrom)) + ".." +
             (node.DateUntil == INT64_MAX ? "" : local(node.DateUntil));
  }
  return "?";
}

TEST(QueryTest, ParsesTheQueryLanguage) {
  // ParseQuery turns a day into seconds and Describe turns them back, both by local time. Holding
  // one zone for the whole test makes the start of a day read as 00:00 in the expected trees.
  const TLocalTimeZone zone("Asia/Taipei");
  // Terms side by side bind tighter than OR, so "a OR b c" is a, or b with c. A hyphen negates at
  // the start of a term, while "a-b" stays one term.
  const struct {
    std::string query;
    std::string tree;
  } cases[] = {
      {"", "(all)"},
      {"   ", "(all)"},
      {"郵件", "[郵件]"},
      {"郵件 report", "(and [郵件] [report])"},
      {"a AND b", "(and [a] [b])"},
      {"a OR b c", "(or [a] (and [b] [c]))"},
      {"(a OR b) c", "(and (or [a] [b]) [c])"},
      {"a -b NOT c", "(and [a] (not [b]) (not [c]))"},
      {"-(a b)", "(not (and [a] [b]))"},
      {"NOT NOT a", "(not (not [a]))"},
      {"-\"a b\"", "(not [a b])"},
      {"\"a phrase\" “全形 引號”", "(and [a phrase] [全形 引號])"},
      {"\"OR\" or", "(and [OR] [or])"},
      {"a-b 3-4", "(and [a-b] [3-4])"},
      {"repo* *x", "(and [repo]* [*x])"},
      {"\"repo*\"", "[repo*]"},
      {"From:alice to:bob cc:carol subject:\"週報 2024\" body:x filename:a.pdf",
       "(and from:[alice] to:[bob] cc:[carol] subject:[週報 2024] body:[x] filename:[a.pdf])"},
      {"from:ali*", "from:[ali]*"},
      {"from：王小明 is：unread subject：“週報”", "(and from:[王小明] is:unread subject:[週報])"},
      {"mailto:a@b.c http://x", "(and [mailto:a@b.c] [http://x])"},
      {"folder:work/工作/ folder:\"My Mail\"", "(and folder:[work/工作] folder:[My Mail])"},
      {"id:<abc@example.com> id:def@x", "(and id:[abc@example.com] id:[def@x])"},
      {"thread:42", "thread:42"},
      {"is:unread is:Flagged is:replied is:draft has:attachment",
       "(and is:unread is:flagged is:replied is:draft has:attachment)"},
      {"after:2024-03-01", "date:2024-03-01 00:00.."},
      {"before:2024-03-01", "date:..2024-03-01 00:00"},
      {"date:2024-02-28..2024-02-29", "date:2024-02-28 00:00..2024-03-01 00:00"},
      {"date:2024-12-31", "date:2024-12-31 00:00..2025-01-01 00:00"},
      {"date:2024-01-01..", "date:2024-01-01 00:00.."},
      {"date:..2024-01-01", "date:..2024-01-02 00:00"},
      {"a\xE3\x80\x80"
       "b",
       "(and [a] [b])"},  // ideographic space
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Describe(ParseQuery(c.query)), c.tree) << c.query;
    } catch (const EIdQueryError& error) {
      ADD_FAILURE() << c.query << ": " << error.what();
    }
  }
}

TEST(QueryTest, DaysAreThoseOfTheLocalTimeZone) {
  const auto after = [](const char* zone) {
    const TLocalTimeZone local(zone);
    return ParseQuery("after:2024-03-01").DateFrom;
  };
  EXPECT_EQ(after("UTC"), 1709251200);
  // Midnight comes earlier east of UTC and later west of it. Taipei is 8 hours ahead and New York
  // 5 behind, as its summer time has not begun on 1 March.
  EXPECT_EQ(after("Asia/Taipei"), 1709251200 - 8 * 3600);
  EXPECT_EQ(after("America/New_York"), 1709251200 + 5 * 3600);
  // A day of 23 hours: the spring change of New York.
  const TLocalTimeZone york("America/New_York");
  // An end taken as the start plus 86400 seconds would fail here; it has to be the next local
  // midnight.
  const TIdQueryNode day = ParseQuery("date:2024-03-10");
  EXPECT_EQ(day.DateUntil - day.DateFrom, 23 * 3600);
}

TEST(QueryTest, BadQueriesNameThePlace) {
  // Positions count characters from 1, not bytes: in "郵件 (a" the missing ")" is at 6, one past the
  // five characters. The nesting limit counts "(", "-" and NOT together, so NOT, "-", "(" and 14
  // hyphens make 17 and fail at the last hyphen. Closed groups no longer count: after 34
  // characters with 16 closed ones, the 17th new "(" fails, at 34 + 17 = 51.
  const struct {
    std::string query;
    size_t character;
    std::string expected;
  } cases[] = {
      {"a OR", 5, "a search term"},
      {"OR a", 1, "a search term"},
      {"a AND", 6, "a search term"},
      {"NOT", 4, "a search term"},
      {"(a b", 5, "a \")\" for the \"(\" at character 1"},
      {"郵件 (a", 6, "a \")\" for the \"(\" at character 4"},
      {"a)", 2, "a \"(\" before this \")\""},
      {"()", 2, "a search term"},
      {"\"open", 1, "a closing \""},
      {"郵件 “open", 4, "a closing ”"},
      {"from:", 6, "a value after \"from:\""},
      {"from: x", 6, "a value after \"from:\""},
      {"is:seen", 4, "unread, flagged, replied or draft"},
      {"郵件 is：seen", 7, "unread, flagged, replied or draft"},
      {"has:pdf", 5, "attachment"},
      {"thread:x", 8, "a thread number"},
      {"thread:99999999999999999999", 8, "a thread number"},
      {"after:2024-3-1", 7, "a day written YYYY-MM-DD"},
      {"before:2023-02-29", 8, "a day written YYYY-MM-DD"},
      {"date:2024-01-01..x", 18, "a day written YYYY-MM-DD"},
      {"date:..", 6, "a day written YYYY-MM-DD"},
      {"id:<>", 4, "a Message-ID"},
      {"「」 x", 1, "letters, digits or CJK characters"},
      {"subject:!!!", 9, "letters, digits or CJK characters"},
      {"*", 1, "letters, digits or CJK characters"},
      {std::string(16, '(') + "a" + std::string(16, ')') + " " + std::string(17, '(') + "a", 51,
       "at most 16 groups and exclusions"},
      {std::string(17, '-') + "a", 17, "at most 16 groups and exclusions"},
      {"NOT -(" + std::string(14, '-') + "a)", 20, "at most 16 groups and exclusions"},
      {[] {
         // Each "a " takes two characters, so the 201st term, the first over the limit, starts at
         // 200 * 2 + 1 = 401.
         std::string many;
         for (int i = 0; i < 201; ++i) many += "a ";
         return many;
       }(),
       401, "at most 200 terms"},
  };
  for (const auto& c : cases) {
    try {
      ParseQuery(c.query);
      ADD_FAILURE() << c.query << " was taken";
    } catch (const EIdQueryError& error) {
      EXPECT_EQ(error.Character(), c.character) << c.query << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
          << c.query << ": " << error.what();
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message begins with this text.
      EXPECT_EQ(
          std::string(error.what())
              .rfind("Bad query at character " + std::to_string(c.character) + ": expected ", 0),
          0u)
          << error.what();
    }
  }
}

}  // namespace
