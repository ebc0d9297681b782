/*
 * Checks SearchTokens on plain strings first, then the same tokenizer inside an SQLite full-text
 * table. A word becomes one folded token and CJK text one token per character, with a gap token
 * where something separates a CJK character from its neighbour. For the table tests OpenWithTexts
 * registers the tokenizer and fills a table in memory, and Column reads back what a MATCH finds.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/IdHtmlText.h"
#include "store/IdSearchTokenizer.h"

namespace {

std::vector<std::string> TokenTexts(std::string_view text) {
  std::vector<std::string> texts;
  for (const TIdSearchToken& token : SearchTokens(text)) texts.push_back(token.Text);
  return texts;
}

const std::string kGap(kSearchGapToken);

TEST(SearchTokenizerTest, SplitsCjkIntoCharactersAndOtherTextIntoWords) {
  using TTexts = std::vector<std::string>;
  // A single line break between two CJK characters leaves no gap, so a phrase wrapped over two
  // lines still has adjacent tokens; a blank line or a space does leave one. Two words get no gap
  // between them, as in "hello, world".
  const struct {
    std::string text;
    TTexts tokens;
  } cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"郵件系統", {"邮", "件", "系", "统"}},
      {"abc郵件", {"abc", "邮", "件"}},
      {"e-mail 2024年", {"e", "mail", "2024", "年"}},
      {"ＡＢＣ１２３", {"abc123"}},
      {"日本語のテキスト", {"日", "本", "语", "の", "テ", "キ", "ス", "ト"}},
      {"ラーメン", {"ラ", "ー", "メ", "ン"}},
      {"한국어", {"한", "국", "어"}},
      {"cafe\xCC\x81 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"Ελληνικά русский", {"ελληνικά", "русский"}},
      // Anything between a CJK character and the next token is a gap;
      // nothing stands before the first token or after the last.
      {"郵，件", {"邮", kGap, "件"}},
      {"郵 件", {"邮", kGap, "件"}},
      {"郵\r\n件", {"邮", "件"}},
      {"郵\n件", {"邮", "件"}},
      {"郵\n\n件", {"邮", kGap, "件"}},
      {"郵\r\n\r\n件", {"邮", kGap, "件"}},
      {"郵 \n件", {"邮", kGap, "件"}},
      {"「郵件」。", {"邮", "件"}},
      {"mail, 郵件", {"mail", kGap, "邮", "件"}},
      {"hello, world", {"hello", "world"}},
      {"", {}},
      {"!!! 。、 \xF0\x9F\x98\x80", {}},
      {"\xFF\xFE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenTexts(c.text), c.tokens) << c.text;
}

TEST(SearchTokenizerTest, OffsetsAreTheInputBytes) {
  const std::string text = "Ａb, 郵件 x\xCC\x81";
  // Ends are exclusive and measure the input, not the folded text: "ab" is 2 bytes but covers the
  // 3 of "Ａ" and the 1 of "b".
  const std::vector<TIdSearchToken> expected = {{"ab", 0, 4},   {kGap, 4, 6},
                                                {"邮", 6, 9},   {"件", 9, 12},
                                                {kGap, 12, 13}, {"x\xCC\x81", 13, 16}};
  EXPECT_EQ(SearchTokens(text), expected);
  EXPECT_EQ(
      SearchTokens("Hi there, 2 U"),
      (std::vector<TIdSearchToken>{{"hi", 0, 2}, {"there", 3, 8}, {"2", 10, 11}, {"u", 12, 13}}));
}

// The index's reader and writer threads fold, tokenize and convert at
// the same time, the first use (the tables loading) included.
TEST(SearchTokenizerTest, WorksOnManyThreadsAtOnce) {
  const std::string text = "請查收郵件 Ｒｅｐｏｒｔ 資訊 e\xCC\x81";
  const std::string html = "<p>請查收<b>郵件</b>&nbsp;report</p>";
  // Both vectors have their final size before a thread starts, and thread i writes only to slot i,
  // so no lock is needed.
  std::vector<std::vector<TIdSearchToken>> tokens(4);
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        tokens[i] = SearchTokens(text);
        texts[i] = HtmlToText(html);
      }
    });
  }
  // The joins must come before the reads below and before the locals captured by reference go
  // away.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i], SearchTokens(text));
    EXPECT_EQ(texts[i], "請查收郵件 report");
  }
}

// ---- Registered with a full-text table ----

struct TDatabaseCloser {
  // sqlite3_close refuses while a statement is still open, so both helpers below finalize theirs
  // before they return.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TDatabase = std::unique_ptr<sqlite3, TDatabaseCloser>;

TDatabase OpenWithTexts(const std::vector<std::string>& texts) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  TDatabase db(raw);
  // FTS5 looks the tokenizer up by name when the table is created, so it has to be registered on
  // this connection first.
  RegisterSearchTokenizer(db.get());
  EXPECT_EQ(sqlite3_exec(db.get(), "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='hongyan')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
    // Rowids start at 1, so a test names a row by its place in the list.
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_text(insert, 2, texts[i].data(), static_cast<int>(texts[i].size()),
                      SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  return db;
}

std::vector<std::string> Column(sqlite3* db, const std::string& sql, const std::string& match) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(statement, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
  std::vector<std::string> values;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text pointer is valid only until the next step, so the value is copied at once. Integer
    // rowids come back as decimal text.
    values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return values;
}

TEST(SearchTokenizerTest, FullTextTableFindsRunsExactly) {
  const TDatabase db =
      OpenWithTexts({"請查收郵件", "邮件已送达", "郵政與文件", "郵，件", "Email 系統"});
  const auto rows = [&](const std::string& match) {
    return Column(db.get(), "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid", match);
  };
  using TRows = std::vector<std::string>;
  // Row 3 holds both characters but not side by side, and row 4 has a gap token between them. The
  // query is folded like the rows, so either script finds the same ones.
  EXPECT_EQ(rows("\"郵件\""), (TRows{"1", "2"}));
  EXPECT_EQ(rows("\"邮件\""), (TRows{"1", "2"}));
  EXPECT_EQ(rows("\"件\""), (TRows{"1", "2", "3", "4"}));
  // The comma in the query becomes a gap token too, so this phrase matches the row that the plain
  // one misses.
  EXPECT_EQ(rows("\"郵，件\""), (TRows{"4"}));
  EXPECT_EQ(rows("\"email\""), (TRows{"5"}));
  EXPECT_EQ(rows("\"mail\""), TRows{});
  EXPECT_EQ(rows("\"ema\" *"), (TRows{"5"}));
}

TEST(SearchTokenizerTest, HighlightsTheOriginalText) {
  const TDatabase db = OpenWithTexts({"Ｈｅｌｌｏ，請查收郵件。"});
  // The marks land around the full-width original, though the index holds "hello", because
  // highlight works from the byte offsets of the tokens.
  EXPECT_EQ(Column(db.get(), "SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH ?1",
                   "\"邮件\" OR hello"),
            (std::vector<std::string>{"[Ｈｅｌｌｏ]，請查收[郵件]。"}));
}

}  // namespace
