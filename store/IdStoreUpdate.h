#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/IdSqlite.h"

// Bringing the index up to date with the Maildir folders on disk. A folder
// whose cur/ and new/ times are those recorded is not listed at all; any
// other is listed and compared with the index by unique name: a name gone
// from one folder and come into another is a move, a name whose
// subfolder or info changed a flag change (both count as changed), names
// only on disk are read and added, names only in the index removed.
//
// Another program may write into the folders meanwhile. A file that
// vanishes or changes while it is read is skipped, and its folder's time is
// not recorded, so the next update lists the folder again; a folder whose
// time is too recent to tell a later change by is not recorded either.
// Updates of one store run one at a time (a lock file), so two never add
// the same file twice.

struct TIdUpdateCounts {
  int64_t Added = 0;
  int64_t Changed = 0;
  int64_t Removed = 0;
  int64_t Skipped = 0;  // picked up by a later update
};

struct TIdUpdateChanges {
  std::vector<int64_t> Added;
  std::vector<int64_t> Changed;
  std::vector<int64_t> Removed;
  bool Empty() const { return Added.empty() && Changed.empty() && Removed.empty(); }
};

// Called now and then while files are read: files read, files to read.
using TIdUpdateProgress = std::function<void(int64_t done, int64_t total)>;

// Fills changes with the message ids touched (may be null).
TIdUpdateCounts UpdateIndex(TIdSqliteDb& db, const std::string& root,
                            const TIdUpdateProgress& progress, TIdUpdateChanges* changes);
// The same for a caller that holds the store's TIdUpdateLock already.
TIdUpdateCounts UpdateIndexLocked(TIdSqliteDb& db, const std::string& root,
                                  const TIdUpdateProgress& progress, TIdUpdateChanges* changes);

// Holds the store's update lock (<root>/.hongyan/update.lock) while it
// lives. The store's own renames take it too, so an update in another
// process never compares a folder halfway through one.
class TIdUpdateLock {
 public:
  explicit TIdUpdateLock(const std::string& root);
  ~TIdUpdateLock();
  TIdUpdateLock(const TIdUpdateLock&) = delete;
  TIdUpdateLock& operator=(const TIdUpdateLock&) = delete;

 private:
  int fd_ = -1;
};
