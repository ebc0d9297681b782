/*
 * Turns SQLite's C calls into three owning objects, with failures raised as EIdSqliteError. A
 * statement keeps a reference to its connection for the error text, so the connection must outlive
 * it. Its cycle is bind, then Step or Run, then Reset before the next use. A transaction begins in
 * its constructor and is rolled back by its destructor unless Commit succeeded.
 */
#include "store/IdSqlite.h"

TIdSqliteDb::TIdSqliteDb(const std::string& path, int flags) {
  const int result = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails. It holds the error text, copied
    // before the close, and is closed here because a throwing constructor runs no destructor.
    const std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw EIdSqliteError("cannot open \"" + path + "\": " + text, result);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Another process (another hongyan-index) may hold the write lock for a
  // while: wait for it instead of failing at once.
  sqlite3_busy_timeout(db_, 30000);
}

TIdSqliteDb::~TIdSqliteDb() { sqlite3_close_v2(db_); }

void TIdSqliteDb::Exec(const std::string& sql) {
  char* error = nullptr;
  const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (result != SQLITE_OK) {
    const std::string text = error ? error : sqlite3_errstr(result);
    sqlite3_free(error);
    throw EIdSqliteError("index: " + text, result);
  }
}

void TIdSqliteDb::Fail(int code, std::string_view what) const {
  throw EIdSqliteError("index: " + std::string(what) + ": " + sqlite3_errmsg(db_), code);
}

TIdSqliteStatement::TIdSqliteStatement(const TIdSqliteDb& db, std::string_view sql) : db_(db) {
  const int result = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()),
                                        &statement_, nullptr);
  if (result != SQLITE_OK) db.Fail(result, "cannot prepare a statement");
}

TIdSqliteStatement::~TIdSqliteStatement() { sqlite3_finalize(statement_); }

TIdSqliteStatement& TIdSqliteStatement::Bind(int index, int64_t value) {
  const int result = sqlite3_bind_int64(statement_, index, value);
  if (result != SQLITE_OK) db_.Fail(result, "cannot bind a value");
  return *this;
}

TIdSqliteStatement& TIdSqliteStatement::Bind(int index, std::string_view text) {
  const int result = sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
  if (result != SQLITE_OK) db_.Fail(result, "cannot bind a value");
  return *this;
}

TIdSqliteStatement& TIdSqliteStatement::BindNull(int index) {
  const int result = sqlite3_bind_null(statement_, index);
  if (result != SQLITE_OK) db_.Fail(result, "cannot bind a value");
  return *this;
}

bool TIdSqliteStatement::Step() {
  // Without this, sqlite3_step would start a finished statement over, and an INSERT would run
  // twice.
  if (done_) return false;
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  done_ = true;
  if (result != SQLITE_DONE) db_.Fail(result, "statement failed");
  return false;
}

void TIdSqliteStatement::Run() {
  while (Step()) {
  }
}

void TIdSqliteStatement::Reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bindings; clearing them makes a parameter that is not bound again NULL
  // instead of the last row's value.
  sqlite3_clear_bindings(statement_);
  done_ = false;
}

std::string TIdSqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (!text) return {};
  // Asked for after the text, so the length is that of the UTF-8 form, embedded NULs included.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

TIdSqliteTransaction::TIdSqliteTransaction(TIdSqliteDb& db) : db_(db) {
  // Takes the write lock at once, so waiting for another writer happens here and not halfway
  // through the work.
  db_.Exec("BEGIN IMMEDIATE");
}

TIdSqliteTransaction::~TIdSqliteTransaction() {
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TIdSqliteTransaction::Commit() {
  db_.Exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}
