/*
 * Brings the index in line with the Maildir folders on disk. A run first compares listings with
 * rows and sorts the differences into added, removed and renamed files, then pairs removed with
 * added ones to find moves. Writing follows in a fixed order: renames, new files in batches, and
 * last the removals together with the folder times. As those times come last, an interrupted run
 * finds the same folders changed again and carries on. One lock file per store keeps two updates
 * from running at once; UpdateIndexLocked leaves taking it to the caller.
 */
#include "store/IdStoreUpdate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "store/IdMaildirScan.h"
#include "store/IdMessageExtract.h"
#include "store/IdStoreThreads.h"
#include "store/IdSubject.h"

namespace {

// Files read per transaction: an interrupted update keeps what it did, and
// the write-ahead log stays small.
constexpr int kBatch = 2000;
// Directory times are kept in coarse clock ticks: a file written in the
// same tick as the listing would leave the time unchanged.
constexpr int64_t kSettleNanoseconds = 2'000'000'000;

struct TFolderScan {
  std::string Name;
  int64_t Stamp = -1;  // to record once done; -1 leaves the folder to list again
};

// A row and a place for it: the old place in removed_, the new one in renamed_. In removed_ an Id
// of 0 marks a row that MatchMoves has taken; real ids start at 1.
struct TIndexedFile {
  int64_t Id = 0;
  std::string Folder;
  std::string Subdir;
  std::string Name;
  std::string Info;
};

struct TNewFile {
  std::string Folder;
  TIdMaildirEntry Entry;
  // Position in folders_, through which a file that could not be read cancels its folder's time.
  size_t FolderIndex = 0;
};

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsUnread(const std::string& subdir, const std::string& flags) {
  // A file in new/ is unread whatever its flags. Elsewhere the S flag decides: "FS" is read, "F"
  // is not.
  return subdir == "new" || flags.find('S') == std::string::npos;
}

std::string AddressesJson(const std::vector<TIdReadAddress>& addresses) {
  nlohmann::json list = nlohmann::json::array();
  for (const TIdReadAddress& address : addresses) {
    list.push_back({{"name", address.Name}, {"address", address.Address}});
  }
  // The replace handler puts U+FFFD for invalid UTF-8, where the default would throw and end the
  // update over one bad header.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ListJson(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The single blank is what SplitBlanks in the threading code splits at again.
std::string JoinIds(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) {
    if (!text.empty()) text += ' ';
    text += id;
  }
  return text;
}

class TUpdate {
 public:
  // root and progress are kept as references, so both must outlive the object.
  TUpdate(TIdSqliteDb& db, const std::string& root, const TIdUpdateProgress& progress,
          TIdUpdateChanges* changes)
      : db_(db), root_(root), progress_(progress), changes_(changes) {}

  TIdUpdateCounts Run() {
    ScanFolders();
    // Nothing changed: returns before any transaction, so no write lock is taken.
    if (folders_.empty() && gone_folders_.empty()) return counts_;
    MatchMoves();
    {
      TIdSqliteTransaction transaction(db_);
      ApplyRenames();
      transaction.Commit();
    }
    AddFiles();
    {
      TIdSqliteTransaction transaction(db_);
      // Removals and folder times are committed as one: a recorded time must mean that the rows
      // match the listing, as the next run skips the folder on its word.
      RemoveGone();
      RecordFolders();
      transaction.Commit();
    }
    return counts_;
  }

 private:
  void ScanFolders() {
    // Each folder found on disk is erased from this map, so what remains after the loop is gone
    // from disk.
    std::unordered_map<std::string, int64_t> recorded;
    TIdSqliteStatement select(db_, "SELECT name, mtime FROM folders");
    while (select.Step()) recorded[select.Text(0)] = select.Int(1);

    for (const std::string& name : FindMaildirs(root_)) {
      const std::string path = root_ + "/" + name;
      const TIdMaildirTime time = MaildirTime(path);
      const auto known = recorded.find(name);
      const bool wasKnown = known != recorded.end();
      // Adding, removing or renaming a file changes its directory's time, so an equal time spares
      // the listing. A recorded -1 never matches, because the current time must be at least 0.
      if (wasKnown && time.Stamp >= 0 && known->second == time.Stamp) {
        recorded.erase(known);
        continue;
      }
      if (wasKnown) recorded.erase(known);
      TFolderScan scan;
      scan.Name = name;
      // The time read before the listing: a change after it moves the time on.
      if (time.Stamp >= 0 && NowNanoseconds() - time.Newest > kSettleNanoseconds) {
        scan.Stamp = time.Stamp;
      }
      // folders_.size() is the index this folder gets from the push_back below, so nothing may be
      // added to folders_ in between.
      CompareFolder(name, ListMaildir(path), folders_.size());
      folders_.push_back(std::move(scan));
    }
    // Folders gone from disk: all their messages gone (or moved elsewhere).
    for (const auto& [name, stamp] : recorded) {
      gone_folders_.push_back(name);
      // An empty listing sends every row of the folder to removed_, from where MatchMoves may
      // still rescue those that turn up elsewhere. No entry is added, so the index goes unused.
      CompareFolder(name, {}, SIZE_MAX);
    }
  }

  void CompareFolder(const std::string& folder, std::vector<TIdMaildirEntry> entries,
                     size_t folderIndex) {
    std::unordered_map<std::string, TIdMaildirEntry*> onDisk;
    onDisk.reserve(entries.size());
    // The map points into entries, which therefore must not grow or be reordered while the map is
    // in use. Of two entries with one name, emplace keeps the first.
    for (TIdMaildirEntry& entry : entries) onDisk.emplace(entry.Name, &entry);

    TIdSqliteStatement select(db_, "SELECT id, subdir, name, info FROM messages WHERE folder = ?");
    select.Bind(1, folder);
    while (select.Step()) {
      TIndexedFile file{select.Int(0), folder, select.Text(1), select.Text(2), select.Text(3)};
      const auto found = onDisk.find(file.Name);
      // Also the case for a second row of the same name, since the first match erased the entry.
      if (found == onDisk.end()) {
        removed_.push_back(std::move(file));
        continue;
      }
      TIdMaildirEntry& entry = *found->second;
      // Files are matched by Name alone, so one that changed its flags or went from new/ to cur/
      // keeps its row and id.
      if (entry.Subdir != file.Subdir || entry.Info != file.Info) {
        renamed_.push_back({file.Id, folder, entry.Subdir, entry.Name, entry.Info});
      }
      onDisk.erase(found);
    }
    // What is left in onDisk has no row yet. Going through entries instead of the map keeps the
    // order of the listing.
    for (TIdMaildirEntry& entry : entries) {
      if (onDisk.count(entry.Name) == 0) continue;
      // Must come before the move below, which leaves entry.Name unspecified.
      onDisk.erase(entry.Name);  // the same name twice (cur/ and new/): once
      added_.push_back({folder, std::move(entry), folderIndex});
    }
  }

  // A unique name gone from one folder and come into another is a move.
  void MatchMoves() {
    // Pairs by name only, without opening the file, relying on Maildir names being unique. If row
    // 7 is gone from one folder and its name is new in another, row 7 gets the new place and keeps
    // its id, text and thread.
    if (removed_.empty() || added_.empty()) return;
    std::unordered_map<std::string, size_t> removedByName;
    for (size_t index = 0; index < removed_.size(); ++index) {
      // When two removed rows share a name, the first is offered for a move and the other stays
      // removed.
      removedByName.emplace(removed_[index].Name, index);
    }
    std::vector<TNewFile> stillNew;
    for (TNewFile& file : added_) {
      const auto found = removedByName.find(file.Entry.Name);
      // A row can be taken once; a further new file of the same name is a copy and is read as a
      // new message.
      if (found == removedByName.end() || removed_[found->second].Id == 0) {
        stillNew.push_back(std::move(file));
        continue;
      }
      TIndexedFile& moved = removed_[found->second];
      renamed_.push_back({moved.Id, file.Folder, file.Entry.Subdir, file.Entry.Name, file.Entry.Info});
      // RemoveGone passes over rows with Id 0, so the moved message is not deleted afterwards.
      moved.Id = 0;  // taken
    }
    added_ = std::move(stillNew);
  }

  void ApplyRenames() {
    // Only place and flags change; the columns taken from the message's content stay as they are,
    // as the file is not read again.
    TIdSqliteStatement update(db_,
                              "UPDATE messages SET folder = ?, subdir = ?, name = ?, info = ?, "
                              "flags = ?, unread = ? WHERE id = ?");
    for (const TIndexedFile& file : renamed_) {
      const std::string flags = MaildirFlags(file.Info);
      update.Reset();
      update.Bind(1, file.Folder).Bind(2, file.Subdir).Bind(3, file.Name).Bind(4, file.Info);
      update.Bind(5, flags).Bind(6, int64_t{IsUnread(file.Subdir, flags)}).Bind(7, file.Id);
      update.Run();
      ++counts_.Changed;
      if (changes_) changes_->Changed.push_back(file.Id);
    }
  }

  void AddFiles() {
    if (added_.empty()) return;
    TIdSqliteStatement insert(
        db_,
        "INSERT INTO messages(folder, subdir, name, info, flags, unread, size, mtime, message_id, "
        "in_reply_to, refs, date, from_name, from_addr, to_json, cc_json, subject, "
        "attachments_json, has_attachment, snippet, thread_id, defects_json, base_subject, "
        "refless) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    TIdSqliteStatement reference(db_, "INSERT INTO message_refs(ref, id) VALUES(?, ?)");
    TIdSqliteStatement search(
        db_,
        "INSERT INTO search(rowid, subject, from_, to_, cc, body, filename) VALUES(?,?,?,?,?,?,?)");
    TIdSqliteStatement thread(db_, "UPDATE messages SET thread_id = id WHERE id = ?");
    const int64_t total = static_cast<int64_t>(added_.size());
    int64_t done = 0;
    // Held by pointer so that each batch can have its own. An exception rolls back the current
    // batch and leaves the earlier ones committed.
    auto transaction = std::make_unique<TIdSqliteTransaction>(db_);
    std::vector<int64_t> batchIds;
    for (const TNewFile& file : added_) {
      const std::string path = MaildirFilePath(root_ + "/" + file.Folder, file.Entry.Subdir,
                                               file.Entry.Name, file.Entry.Info);
      TIdExtractedMessage message;
      const TIdExtractStatus status = ExtractMessage(path, message);
      ++done;
      // Neither counted as skipped nor a reason to list the folder again.
      if (status == TIdExtractStatus::NotAFile) continue;
      if (status != TIdExtractStatus::Read) {
        // Renamed, removed or rewritten meanwhile: the folder is listed again
        // next time.
        ++counts_.Skipped;
        // With -1 recorded, the folder's time cannot match on the next run, and the file is looked
        // for again.
        if (file.FolderIndex < folders_.size()) folders_[file.FolderIndex].Stamp = -1;
        continue;
      }
      Insert(insert, file, message);
      // Read before the inserts into message_refs and search, which would change it. The trigger's
      // insert into message_ids does not: SQLite restores the value when a trigger ends.
      const int64_t id = db_.LastInsertId();
      thread.Reset();
      // ThreadAddedMessages expects each new message to be its own thread, and the id is known
      // only after the insert.
      thread.Bind(1, id).Run();
      AddReferences(reference, id, message);
      IndexText(search, id, message);
      batchIds.push_back(id);
      ++counts_.Added;
      if (changes_) changes_->Added.push_back(id);
      if (static_cast<int>(batchIds.size()) >= kBatch) {
        // Inside the batch's transaction, so committed messages are already threaded. With 4500
        // readable files this runs after 2000 and 4000, and the last 500 are done below the loop;
        // later batches find the earlier ones through the tables.
        ThreadAddedMessages(db_, batchIds);
        batchIds.clear();
        transaction->Commit();
        // The new BEGIN runs before the old object is destroyed. The Commit above must come first:
        // it ends the old transaction and keeps the old destructor from rolling back the new one.
        transaction = std::make_unique<TIdSqliteTransaction>(db_);
      }
      if (progress_ && (done % 500 == 0 || done == total)) progress_(done, total);
    }
    ThreadAddedMessages(db_, batchIds);
    transaction->Commit();
  }

  // The parameter numbers follow the column list in AddFiles; the two must be changed together.
  void Insert(TIdSqliteStatement& insert, const TNewFile& file, const TIdExtractedMessage& m) {
    const std::string flags = MaildirFlags(file.Entry.Info);
    insert.Reset();
    insert.Bind(1, file.Folder).Bind(2, file.Entry.Subdir).Bind(3, file.Entry.Name);
    insert.Bind(4, file.Entry.Info).Bind(5, flags);
    insert.Bind(6, int64_t{IsUnread(file.Entry.Subdir, flags)}).Bind(7, m.Size).Bind(8, m.Mtime);
    if (m.MessageId.empty()) {
      // NULL equals nothing in SQL, so messages without an identifier are not found as sharing
      // one.
      insert.BindNull(9);
    } else {
      insert.Bind(9, m.MessageId);
    }
    insert.Bind(10, m.InReplyTo).Bind(11, JoinIds(m.References)).Bind(12, m.Date);
    insert.Bind(13, m.FromName).Bind(14, m.FromAddress);
    insert.Bind(15, AddressesJson(m.To)).Bind(16, AddressesJson(m.Cc)).Bind(17, m.Subject);
    insert.Bind(18, ListJson(m.Attachments)).Bind(19, int64_t{!m.Attachments.empty()});
    insert.Bind(20, m.Snippet).BindNull(21).Bind(22, ListJson(m.Defects));
    insert.Bind(23, BaseSubject(m.Subject));
    // 1 only if both headers are empty; such messages alone are candidates for threading by
    // subject.
    insert.Bind(24, int64_t{m.InReplyTo.empty() && m.References.empty()});
    insert.Run();
  }

  // Each identifier the message refers to, for finding its thread's
  // neighbours when they come later.
  static void AddReferences(TIdSqliteStatement& reference, int64_t id, const TIdExtractedMessage& m) {
    std::vector<std::string> ids = m.References;
    if (!m.InReplyTo.empty()) ids.push_back(m.InReplyTo);
    std::sort(ids.begin(), ids.end());
    // In-Reply-To often repeats one of the References: "a b" with "b" gives two rows, not three.
    // unique drops neighbours only, hence the sort.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::string& ref : ids) {
      reference.Reset();
      reference.Bind(1, ref).Bind(2, id).Run();
    }
  }

  static void IndexText(TIdSqliteStatement& search, int64_t id, const TIdExtractedMessage& m) {
    std::string names;
    for (const std::string& name : m.Attachments) {
      if (!names.empty()) names += '\n';
      names += name;
    }
    search.Reset();
    // The message's id becomes the rowid, which is how a match leads back to its row in messages.
    search.Bind(1, id).Bind(2, m.Subject).Bind(3, m.FromText).Bind(4, m.ToText);
    search.Bind(5, m.CcText).Bind(6, m.Body).Bind(7, names);
    search.Run();
  }

  void RemoveGone() {
    // The search rows stay: ids are never used again, and every query joins
    // the messages table, so they match nothing. A rebuild drops them.
    TIdSqliteStatement thread(db_, "SELECT thread_id FROM messages WHERE id = ?");
    TIdSqliteStatement remove(db_, "DELETE FROM messages WHERE id = ?");
    TIdSqliteStatement references(db_, "DELETE FROM message_refs WHERE id = ?");
    std::vector<int64_t> threads;
    for (const TIndexedFile& file : removed_) {
      if (file.Id == 0) continue;
      thread.Reset();
      thread.Bind(1, file.Id);
      // The thread must be read before the delete takes the row that names it.
      if (thread.Step()) threads.push_back(thread.Int(0));
      remove.Reset();
      remove.Bind(1, file.Id).Run();
      references.Reset();
      references.Bind(1, file.Id).Run();
      ++counts_.Removed;
      if (changes_) changes_->Removed.push_back(file.Id);
    }
    // Runs once after all the deletes, so threads that lost several messages are linked from what
    // is finally left.
    RethreadThreads(db_, threads);
  }

  void RecordFolders() {
    TIdSqliteStatement record(db_, "INSERT OR REPLACE INTO folders(name, mtime) VALUES(?, ?)");
    for (const TFolderScan& folder : folders_) {
      record.Reset();
      // Also writes the stamps of -1: they replace an older time that might otherwise match.
      record.Bind(1, folder.Name).Bind(2, folder.Stamp).Run();
    }
    TIdSqliteStatement forget(db_, "DELETE FROM folders WHERE name = ?");
    for (const std::string& name : gone_folders_) {
      forget.Reset();
      forget.Bind(1, name).Run();
    }
  }

  TIdSqliteDb& db_;
  const std::string& root_;
  const TIdUpdateProgress& progress_;
  // May be null when the caller does not want the ids.
  TIdUpdateChanges* changes_;
  TIdUpdateCounts counts_;
  std::vector<TFolderScan> folders_;
  std::vector<std::string> gone_folders_;
  std::vector<TIndexedFile> removed_;
  std::vector<TIndexedFile> renamed_;
  std::vector<TNewFile> added_;
};

}  // namespace

TIdUpdateCounts UpdateIndex(TIdSqliteDb& db, const std::string& root,
                            const TIdUpdateProgress& progress, TIdUpdateChanges* changes) {
  // Held until the return, so scan and writes see no other update in between.
  TIdUpdateLock lock(root);
  return UpdateIndexLocked(db, root, progress, changes);
}

TIdUpdateCounts UpdateIndexLocked(TIdSqliteDb& db, const std::string& root,
                                  const TIdUpdateProgress& progress, TIdUpdateChanges* changes) {
  return TUpdate(db, root, progress, changes).Run();
}

TIdUpdateLock::TIdUpdateLock(const std::string& root) {
  const std::string path = root + "/.hongyan/update.lock";
  // The .hongyan folder must exist already; opening a TIdStoreIndex makes it. O_CLOEXEC keeps a
  // program started meanwhile from inheriting the descriptor and with it the lock.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EIdException("cannot open \"" + path + "\": " + std::strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    // A signal may interrupt the wait, which is then simply begun again.
    if (errno != EINTR) {
      // Saved because close may overwrite errno.
      const int error = errno;
      close(fd_);
      throw EIdException("cannot lock \"" + path + "\": " + std::strerror(error));
    }
  }
}

// Closing the descriptor releases the lock. The file stays: if it were deleted, a waiting process
// could lock the old file while another locks a new one.
TIdUpdateLock::~TIdUpdateLock() { close(fd_); }
