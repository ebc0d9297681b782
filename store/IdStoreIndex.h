#pragma once

#include <functional>
#include <memory>
#include <string>

#include "store/IdSqlite.h"

// The store's index file, <store>/.hongyan/index.sqlite: its schema and
// how it is opened. The Maildir files are the truth; the index holds
// nothing that cannot be made again from them, so a file that is missing,
// corrupt or of another version is moved aside (the notice says where)
// and a new, empty one takes its place, which the next update fills. In a
// store that cannot be written, the index is opened read-only as it stands.

using TIdStoreNotice = std::function<void(const std::string& text)>;

class TIdStoreIndex {
 public:
  // The version written into new files; others are moved aside.
  static constexpr int kVersion = 3;

  // Opens or makes the index of the store at root (the folder .hongyan is
  // made when missing). rebuild moves an existing file aside
  // unconditionally.
  TIdStoreIndex(const std::string& root, bool rebuild, const TIdStoreNotice& notice);

  // A further connection to the same file (each thread its own).
  std::unique_ptr<TIdSqliteDb> Connect() const;

  TIdSqliteDb& Db() { return *db_; }
  // The store cannot be written: the index is only read.
  bool ReadOnly() const { return readOnly_; }
  const std::string& Path() const { return path_; }

 private:
  void OpenOrMake(bool rebuild, const TIdStoreNotice& notice);
  void MoveAside(const std::string& why, const TIdStoreNotice& notice);
  void MakeSchema();
  void OpenReadOnly();

  std::string path_;
  std::string uri_;
  bool readOnly_ = false;
  std::unique_ptr<TIdSqliteDb> db_;
};
