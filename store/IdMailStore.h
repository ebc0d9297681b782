#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/IdMessageReader.h"
#include "store/IdStoreIndex.h"
#include "store/IdStoreUpdate.h"

// The mail store: the Maildir folders below one folder and their index.
// The files are the truth and other programs may share them: flags change
// by renaming a file only, moves are renames, new files are written into
// tmp/ and then linked into cur/.
//
// Every method may be called from any thread: reads run on connections of
// their own (many at once, also while another thread updates); changes run
// one at a time.

struct TMailAddress {
  std::string Name;
  std::string Address;
};

struct TMailFolder {
  std::string Name;  // "default/INBOX"
  int64_t Total = 0;
  int64_t Unread = 0;
};

struct TMailSummary {
  int64_t Id = 0;
  std::string Folder;
  std::string Path;   // the file, absolute when the store's root is
  std::string Flags;  // sorted letters
  bool Unread = false;
  int64_t Size = 0;
  std::string MessageId;
  std::string InReplyTo;
  std::vector<std::string> References;
  int64_t Date = 0;  // unix seconds
  TMailAddress From;
  std::vector<TMailAddress> To;
  std::vector<TMailAddress> Cc;
  std::string Subject;
  std::vector<std::string> Attachments;
  std::string Snippet;
  int64_t ThreadId = 0;
  int64_t ParentId = 0;  // the message shown above this one in its thread; 0 for none
  std::vector<std::string> Defects;
};

enum class TMailSort { NewestFirst, OldestFirst };

// What changed, by message id; sent to subscribers after each change.
using TMailChange = TIdUpdateChanges;

HONGYAN_DECLARE_EXCEPTION(EMailStoreError, EIdException);
// An update or a change asked of a store that cannot be written.
HONGYAN_DECLARE_EXCEPTION(EMailStoreReadOnly, EMailStoreError);

struct TMailStoreOptions {
  bool Rebuild = false;
  // Told when the index was moved aside and made anew.
  TIdStoreNotice Notice;
};

class TMailStore {
 public:
  // The store named by $HONGYAN_STORE, else $XDG_DATA_HOME/hongyan/mail,
  // else ~/.local/share/hongyan/mail (DefaultStoreRoot); empty when none
  // of them is known.
  static std::string DefaultRoot();

  // Opens the store at root (which must exist) and its index.
  explicit TMailStore(std::string root, const TMailStoreOptions& options = {});
  ~TMailStore();
  TMailStore(const TMailStore&) = delete;
  TMailStore& operator=(const TMailStore&) = delete;

  const std::string& Root() const { return root_; }
  const std::string& IndexPath() const { return index_->Path(); }

  // Raises EMailStoreReadOnly in a store that cannot be written. changes,
  // when given, gets what this update found (new messages among Added;
  // flag changes and moves are Changed).
  TIdUpdateCounts Update(const TIdUpdateProgress& progress = {}, TMailChange* changes = nullptr);
  bool ReadOnly() const { return index_->ReadOnly(); }

  // Sorted by name, with their message counts.
  std::vector<TMailFolder> Folders() const;
  std::vector<TMailSummary> List(const std::string& folder, TMailSort sort = TMailSort::NewestFirst,
                                 int64_t offset = 0, int64_t limit = -1) const;
  // Messages matching a query (words, fields, flags, dates); raises
  // EIdQueryError for a bad one.
  std::vector<TMailSummary> Search(const std::string& query,
                                   TMailSort sort = TMailSort::NewestFirst, int64_t offset = 0,
                                   int64_t limit = -1) const;
  int64_t Count(const std::string& query) const;
  std::optional<TMailSummary> Message(int64_t id) const;

  // Reads the message's file through the reader into message; attachments'
  // bytes go to sink when given.
  TIdReadResult Read(int64_t id, TIdMessage& message, TIdAttachmentSink* sink = nullptr) const;

  // Adds the letters of set and takes away those of clear ("S", "FR"),
  // by renaming the file (into cur/, as a message once looked at).
  void SetFlags(int64_t id, std::string_view set, std::string_view clear = {});
  // A copy of the message in folder (made when missing); its new id.
  int64_t Copy(int64_t id, const std::string& folder);
  void Move(int64_t id, const std::string& folder);
  // Into the account's Trash (TrashOf); a message already there is removed.
  void Delete(int64_t id);

  // The callback runs on the thread that made the change, after it is
  // committed. Returns a number for Unsubscribe.
  int Subscribe(std::function<void(const TMailChange&)> callback);
  void Unsubscribe(int subscription);

  // The Trash folder of the account that folder belongs to: the one its
  // server marks \Trash as the sync recorded it (<account>/.hongyan-sync-trash),
  // else "<account>/Trash".
  std::string TrashOf(const std::string& folder) const;

 private:
  class TReadConnection;
  struct TQuery;

  TReadConnection Reader() const;
  std::vector<TMailSummary> Select(const TQuery& query) const;
  std::optional<TMailSummary> Locate(int64_t id, TMailChange& found);
  void RenameMessage(const TMailSummary& message, const std::string& folder,
                     const std::string& subdir, const std::string& info);
  void Notify(const TMailChange& change);
  void CheckWritable() const;
  std::string FolderPath(const std::string& folder) const { return root_ + "/" + folder; }

  std::string root_;
  std::unique_ptr<TIdStoreIndex> index_;
  std::mutex writeMutex_;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<TIdSqliteDb>> pool_;
  std::mutex listenersMutex_;
  std::map<int, std::function<void(const TMailChange&)>> listeners_;
  int nextSubscription_ = 1;
};
