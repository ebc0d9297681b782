// The search query language: ParseQuery and CompileQuerySql on any bytes.
//
// A query is either refused with EIdQueryError naming a character inside
// it (or just past its end), or compiled into a condition that an index
// with the store's tables prepares and runs without an error: the
// full-text expressions made from the query's text always parse, whatever
// quotes, operators or bytes the text held, and every "?" has its value.

#include <sqlite3.h>

#include <string>
#include <variant>

#include "fuzz/FuzzSupport.h"
#include "store/IdQuery.h"
#include "store/IdQuerySql.h"
#include "store/IdSearchTokenizer.h"

namespace {

sqlite3* Index() {
  static sqlite3* const db = [] {
    sqlite3* opened = nullptr;
    FUZZ_CHECK(sqlite3_open(":memory:", &opened) == SQLITE_OK, "open");
    RegisterSearchTokenizer(opened);
    const char* schema =
        "CREATE TABLE messages(id INTEGER PRIMARY KEY, folder TEXT NOT NULL, flags TEXT NOT NULL,"
        " unread INTEGER NOT NULL, message_id TEXT, thread_id INTEGER, date INTEGER,"
        " has_attachment INTEGER NOT NULL);"
        "CREATE VIRTUAL TABLE search USING fts5(subject, from_, to_, cc, body, filename,"
        " tokenize='hongyan', detail=full);"
        "INSERT INTO messages VALUES (1, 'default/INBOX', 'FS', 0, '<a@b>', 1, 0, 1);"
        "INSERT INTO search(rowid, subject, from_, to_, cc, body, filename) VALUES"
        " (1, '週報：郵件', 'ming@example.com', 'a', 'b', 'the quick brown fox 資訊', 'x.pdf');";
    char* error = nullptr;
    FUZZ_CHECK(sqlite3_exec(opened, schema, nullptr, nullptr, &error) == SQLITE_OK,
               error ? error : "schema");
    return opened;
  }();
  return db;
}

void CheckRuns(const TIdSqlQuery& query, std::string_view text) {
  sqlite3* const db = Index();
  const std::string sql = "SELECT m.id FROM messages m WHERE " + query.Where;
  const auto describe = [&] {
    return "query [" + Escaped(text) + "]\nsql " + sql + "\n" + sqlite3_errmsg(db);
  };
  sqlite3_stmt* statement = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, describe());
  FUZZ_CHECK(sqlite3_bind_parameter_count(statement) == static_cast<int>(query.Values.size()),
             describe());
  for (size_t i = 0; i < query.Values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<int64_t>(&query.Values[i])) {
      sqlite3_bind_int64(statement, index, *number);
    } else {
      const auto& value = std::get<std::string>(query.Values[i]);
      sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT);
    }
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  const bool done = rc == SQLITE_DONE;
  const std::string failure = done ? "" : describe();
  sqlite3_finalize(statement);
  FUZZ_CHECK(done, failure);
}

size_t Characters(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TIdQueryNode query;
  try {
    query = ParseQuery(text);
  } catch (const EIdQueryError& error) {
    FUZZ_CHECK(error.Character() >= 1 && error.Character() <= Characters(text) + 1,
               "query [" + Escaped(text) + "]\n" + error.what());
    return 0;
  }
  CheckRuns(CompileQuerySql(query), text);
  return 0;
}
