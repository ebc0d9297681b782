#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IdException.h"

// A thin owner of SQLite connections and statements: errors become
// exceptions carrying SQLite's own text, and every handle is closed by its
// destructor.

class EIdSqliteError : public EIdException {
 public:
  EIdSqliteError(std::string message, int code) : EIdException(std::move(message)), code_(code) {}
  // The primary result code (SQLITE_CORRUPT, SQLITE_FULL ...).
  int Code() const { return code_ & 0xFF; }

 private:
  int code_;
};

class TIdSqliteDb {
 public:
  // Opens (creating when flags say so) the database at path.
  TIdSqliteDb(const std::string& path, int flags);
  ~TIdSqliteDb();
  TIdSqliteDb(const TIdSqliteDb&) = delete;
  TIdSqliteDb& operator=(const TIdSqliteDb&) = delete;

  sqlite3* Handle() const { return db_; }
  void Exec(const std::string& sql);
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int Changes() const { return sqlite3_changes(db_); }
  [[noreturn]] void Fail(int code, std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

class TIdSqliteStatement {
 public:
  TIdSqliteStatement(const TIdSqliteDb& db, std::string_view sql);
  ~TIdSqliteStatement();
  TIdSqliteStatement(const TIdSqliteStatement&) = delete;
  TIdSqliteStatement& operator=(const TIdSqliteStatement&) = delete;

  // Binding counts from 1, as SQLite does; text is copied.
  TIdSqliteStatement& Bind(int index, int64_t value);
  TIdSqliteStatement& Bind(int index, std::string_view text);
  TIdSqliteStatement& BindNull(int index);
  // true while a row is there; false once done.
  bool Step();
  // Steps to the end (statements without rows).
  void Run();
  void Reset();

  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const;
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  const TIdSqliteDb& db_;
  sqlite3_stmt* statement_ = nullptr;
  bool done_ = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless Commit ran.
class TIdSqliteTransaction {
 public:
  explicit TIdSqliteTransaction(TIdSqliteDb& db);
  ~TIdSqliteTransaction();
  TIdSqliteTransaction(const TIdSqliteTransaction&) = delete;
  TIdSqliteTransaction& operator=(const TIdSqliteTransaction&) = delete;
  void Commit();

 private:
  TIdSqliteDb& db_;
  bool open_ = true;
};
