/*
 * Checks how a search query is compiled into an SQL condition with bound values, mostly by running
 * it. OpenIndex fills an in-memory SQLite database from Messages(), with one table for the facts
 * of a message and a full-text table whose rowid is the message's id. MatchingIds puts a compiled
 * condition into a SELECT, binds its values and returns the ids found, which the tests compare
 * with the expected ones. Other checks look at the condition itself: that no query text is in it,
 * and how many full-text matches it needs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/IdQuerySql.h"
#include "store/IdSearchTokenizer.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// Lets unique_ptr close the connection at the end of a test, also when an assertion leaves it
// early.
struct TDatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TDatabase = std::unique_ptr<sqlite3, TDatabaseCloser>;

struct TMessageRow {
  int64_t id;
  std::string folder;
  std::string flags;
  int unread;
  // Row 5 has neither this nor a thread. Comparing NULL gives NULL in SQL, and so does its
  // negation, yet "-id:m6@x" and "-thread:1" are expected to find row 5.
  std::optional<std::string> messageId;
  std::optional<int64_t> thread;
  int64_t date;
  int hasAttachment;
  std::string subject, from, to, cc, body, filename;
};

// 2024-03-01 23:30 and 2024-03-02 00:30 in Taipei (UTC+8).
constexpr int64_t kLateFirstOfMarch = 1709307000;
// The two times fall on different days in Taipei but on the same day in UTC, 15:30 and 16:30. A
// day reckoned in UTC would put them together and fail the date cases.
constexpr int64_t kEarlySecondOfMarch = 1709310600;

const std::vector<TMessageRow>& Messages() {
  // The rows are chosen to tell near misses apart: "work2" is no subfolder of "work", row 3 has
  // the two characters only apart, rows 1 and 6 share a thread, and row 4 is written in full-width
  // letters.
  static const std::vector<TMessageRow> rows = {
      {1, "default/INBOX", "S", 0, "<m1@example.com>", 1, kLateFirstOfMarch, 1, "週報：郵件系統",
       "王小明 ming@example.com", "team@example.com", "", "請查收附件的報告。", "report.pdf"},
      {2, "default/INBOX", "", 1, "<m2@example.org>", 2, kEarlySecondOfMarch, 0, "邮件测试",
       "alice@example.org", "ming@example.com", "boss@example.com", "Simplified text 资讯", ""},
      {3, "work/工作", "FR", 0, "<m3@x>", 3, kEarlySecondOfMarch + 86400, 0, "Meeting notes", "Bob",
       "", "", "郵 and 件 apart; 郵，件 too", ""},
      {4, "work/工作/專案", "DS", 0, "<m4@x>", 4, kLateFirstOfMarch - 86400, 0,
       "ＡＢＣ１２３ launch", "", "", "", "資訊 in full width", ""},
      {5, "work2", "", 1, std::nullopt, std::nullopt, kEarlySecondOfMarch, 0, "Reports", "", "", "",
       "report reporting", ""},
      {6, "default/Trash", "S", 0, "<m6@x>", 1, kLateFirstOfMarch, 0, "Re: 週報", "", "", "",
       "the quick brown fox", ""},
  };
  return rows;
}

void Execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
}

void BindText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. A plain string argument becomes a temporary
    // optional that is gone after the call, well before the statement is stepped.
    sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                      SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

// The index's two tables holding the messages above.
TDatabase OpenIndex() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  TDatabase db(raw);
  // Has to come before the tables are made: the full-text table names this tokenizer, which is
  // looked up on the connection.
  RegisterSearchTokenizer(db.get());
  Execute(db.get(),
          "CREATE TABLE messages(id INTEGER PRIMARY KEY, folder TEXT NOT NULL, flags TEXT NOT "
          "NULL, unread INTEGER NOT NULL, message_id TEXT, thread_id INTEGER, date INTEGER, "
          "has_attachment INTEGER NOT NULL);"
          "CREATE VIRTUAL TABLE search USING fts5(subject, from_, to_, cc, body, filename, "
          "tokenize='hongyan', detail=full);");
  for (const TMessageRow& row : Messages()) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1,
                       &insert, nullptr);
    sqlite3_bind_int64(insert, 1, row.id);
    BindText(insert, 2, row.folder);
    BindText(insert, 3, row.flags);
    sqlite3_bind_int(insert, 4, row.unread);
    BindText(insert, 5, row.messageId);
    // Without a thread the parameter stays unbound, which SQLite takes as NULL.
    if (row.thread) sqlite3_bind_int64(insert, 6, *row.thread);
    sqlite3_bind_int64(insert, 7, row.date);
    sqlite3_bind_int(insert, 8, row.hasAttachment);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db.get(),
                       "INSERT INTO search(rowid, subject, from_, to_, cc, body, "
                       "filename) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    // The same id as in messages, so that a full-text hit leads to its message.
    sqlite3_bind_int64(insert, 1, row.id);
    int index = 2;
    for (const std::string* text :
         {&row.subject, &row.from, &row.to, &row.cc, &row.body, &row.filename}) {
      BindText(insert, index++, *text);
    }
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  return db;
}

using TIds = std::vector<int64_t>;

TIds MatchingIds(sqlite3* db, const TIdSqlQuery& query) {
  // The condition stands behind the alias m, and the fixed order lets the result be compared as a
  // plain list.
  const std::string sql = "SELECT m.id FROM messages m WHERE " + query.Where + " ORDER BY m.id";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return {};
  }
  // A placeholder without a value would count as NULL and quietly find nothing, so the numbers are
  // compared first.
  EXPECT_EQ(sqlite3_bind_parameter_count(statement), static_cast<int>(query.Values.size()));
  for (size_t i = 0; i < query.Values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<int64_t>(&query.Values[i])) {
      sqlite3_bind_int64(statement, index, *number);
    } else {
      const auto& text = std::get<std::string>(query.Values[i]);
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
  }
  TIds ids;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    ids.push_back(sqlite3_column_int64(statement, 0));
  // The loop also ends on an error; only SQLITE_DONE says that all rows were seen.
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return ids;
}

TEST(QuerySqlTest, FindsExactlyTheMessagesHoldingEveryTerm) {
  // Days in a query are local days. In this zone "after:2024-03-02" takes in row 2, from 00:30 of
  // that day, and "before:2024-03-02" still has row 1, from 23:30 the evening before.
  const TLocalTimeZone zone("Asia/Taipei");
  const TDatabase db = OpenIndex();
  const struct {
    std::string query;
    TIds ids;
  } cases[] = {
      // CJK runs of one and two characters, both scripts, no false
      // positives from characters that stand apart.
      {"郵件", {1, 2}},
      {"邮件", {1, 2}},
      {"件", {1, 2, 3}},
      {"郵，件", {3}},
      {"\"郵 件\"", {3}},  // a blank and a comma are both a gap
      {"資訊", {2, 4}},
      {"资讯", {2, 4}},
      {"週報郵件", {}},
      {"報郵", {}},
      {"ＡＢＣ１２３", {4}},
      {"abc123", {4}},
      {"ABC", {}},
      // Whole words and prefixes.
      {"report", {1, 5}},
      {"reports", {5}},
      {"report*", {1, 5}},
      {"repo", {}},
      {"郵*", {1, 2, 3}},
      // Fields.
      {"from:ming", {1}},
      {"from:example", {1, 2}},
      {"from:王小明", {1}},
      {"to:ming", {2}},
      {"cc:boss", {2}},
      {"subject:郵件", {1, 2}},
      {"body:郵件", {}},
      {"body:資訊", {2, 4}},
      {"filename:pdf", {1}},
      {"filename:報告", {}},
      {"subject:report*", {5}},
      // Operators.
      {"郵件 -测试", {1}},
      {"郵件 OR fox", {1, 2, 6}},
      {"-郵件", {3, 4, 5, 6}},
      {"NOT 郵件 is:unread", {5}},
      {"(郵件 OR fox) is:unread", {2}},
      {"-(郵件 OR fox) -report", {3, 4}},
      {"-is:unread -郵件", {3, 4, 6}},
      {"fox OR is:flagged OR folder:work2", {3, 5, 6}},
      {"NOT (is:draft OR has:attachment)", {2, 3, 5, 6}},
      // Flags, folders, ids, threads, days.
      {"is:unread", {2, 5}},
      {"is:flagged", {3}},
      {"is:replied", {3}},
      {"is:draft", {4}},
      {"has:attachment", {1}},
      {"folder:work", {3, 4}},
      {"folder:work/工作/專案", {4}},
      {"folder:default/INBOX 郵件", {1, 2}},
      {"id:m6@x", {6}},
      {"id:<m6@x>", {6}},
      {"-id:m6@x", {1, 2, 3, 4, 5}},
      {"thread:1", {1, 6}},
      {"-thread:1", {2, 3, 4, 5}},
      {"after:2024-03-02", {2, 3, 5}},
      {"before:2024-03-02", {1, 4, 6}},
      {"date:2024-03-01..2024-03-01", {1, 6}},
      {"date:2024-03-01..2024-03-02", {1, 2, 5, 6}},
      {"-date:2024-03-01", {2, 3, 4, 5}},
      {"", {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchingIds(db.get(), CompileQuerySql(c.query)), c.ids) << c.query;
}

TEST(QuerySqlTest, QueryTextNeverLeavesItsQuotes) {
  const TDatabase db = OpenIndex();
  const struct {
    std::string query;
    TIds ids;
  } cases[] = {
      {"\"'); DROP TABLE messages; --\"", {}},
      {"x' OR 1=1", {}},
      {"\"fox\"\" OR \"\"report\"", {}},
      {"{body}:fox", {}},
      {"\"body : fox\"", {}},
      {"NEAR(quick fox)", {}},
      {"quick:* brown", {6}},
      {"quick^ ^fox", {6}},
      {"fox\" brown\"", {6}},
      {std::string("fo\0x quick", 10), {}},
      {"from:\"ming\"\"example\"", {1}},
      {"folder:\"a' OR '1'='1\"", {}},
      {"id:\"') OR 1=1 --\"", {}},
  };
  for (const auto& c : cases) {
    try {
      const TIdSqlQuery sql = CompileQuerySql(c.query);
      EXPECT_EQ(MatchingIds(db.get(), sql), c.ids) << c.query;
      // Pieces of the queries that may appear only among the bound values. Finding one in the
      // condition would mean that query text had become SQL.
      for (const char* payload : {"DROP", "1=1", "fox", "body :", "NEAR"}) {
        EXPECT_EQ(sql.Where.find(payload), std::string::npos) << c.query << "\n" << sql.Where;
      }
    } catch (const EIdQueryError& error) {
      // Odd as they look, these queries must all compile; being refused counts as a failure too.
      ADD_FAILURE() << c.query << ": " << error.what();
    }
  }
  EXPECT_EQ(MatchingIds(db.get(), CompileQuerySql("")).size(), Messages().size());
}

// The most a query may hold still makes a condition the database takes.
TEST(QuerySqlTest, TheLargestQueriesRun) {
  const TDatabase db = OpenIndex();
  std::string nestedText, nestedMixed, wide;
  // Eight levels of negated groups, one with text terms only and one mixing in other conditions,
  // beside a flat query of 100 repeats.
  for (int level = 0; level < 8; ++level) {
    nestedText += "-(fox OR ";
    nestedMixed += "NOT (is:unread OR folder:x OR ";
  }
  nestedText += "郵件" + std::string(8, ')');
  nestedMixed += "id:y" + std::string(8, ')');
  for (int term = 0; term < 100; ++term) wide += "-is:draft OR folder:work ";
  for (const std::string& query : {nestedText, nestedMixed, wide}) {
    // The ids are not looked at: MatchingIds itself fails the test when the statement cannot be
    // prepared or run.
    MatchingIds(db.get(), CompileQuerySql(query));
  }
  // With "fox" in row 6 only, one level turns {1, 2} into all but {1, 2, 6}, that is {3, 4, 5},
  // and the next turns that back into {1, 2}. Eight levels are four such pairs.
  EXPECT_EQ(MatchingIds(db.get(), CompileQuerySql(nestedText)), (TIds{1, 2}));
}

// Text terms joined by AND or OR are one full-text match, so the index
// answers them in one look-up.
TEST(QuerySqlTest, JoinsTextTermsIntoOneMatch) {
  // Counts how often MATCH stands in the condition. Query text goes into the values, so it cannot
  // add to the count.
  const auto matches = [](std::string_view query) {
    const std::string where = CompileQuerySql(query).Where;
    size_t count = 0;
    for (size_t at = where.find("MATCH"); at != std::string::npos;
         at = where.find("MATCH", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(matches("a b c"), 1u);
  EXPECT_EQ(matches("a -b from:c d* \"e f\""), 1u);
  EXPECT_EQ(matches("a OR (b c) OR -d"), 2u);  // a bare exclusion is a match of its own
  // The flag between the two words does not split them into two matches.
  EXPECT_EQ(matches("a is:unread b"), 1u);
  EXPECT_EQ(matches("-a -b"), 1u);
  EXPECT_EQ(matches("is:unread"), 0u);
  const TIdSqlQuery query = CompileQuerySql("郵件 -测试 from:ming*");
  ASSERT_EQ(query.Values.size(), 1u);
  // The exclusion moves to the end although it was typed in the middle, because NOT in FTS5 takes
  // an operand on each side. The field becomes the column from_, and the prefix star stays outside
  // the quotes.
  EXPECT_EQ(std::get<std::string>(query.Values[0]),
            "(\"郵件\" AND ({from_} : \"ming\" *)) NOT (\"测试\")");
}

}  // namespace
