/*
 * Finds, checks or creates a store's index file and leaves an open connection in db_. The
 * constructor picks one of two ways: OpenReadOnly for an existing index in a folder that cannot be
 * written, OpenOrMake for the rest. OpenOrMake keeps a file whose version and tables fit;
 * otherwise it goes through MoveAside to a new file and MakeSchema. SQLite knows a tokenizer per
 * connection, so it is registered on each one before the search table is touched.
 */
#include "store/IdStoreIndex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "store/IdSearchTokenizer.h"

namespace {

// AUTOINCREMENT matters: rows of removed messages stay in search, and a reused id would make a new
// message match the old one's words. content='' stores the full-text index without the texts, so
// these cannot be read back from it. Existing files are judged by user_version, so a change to
// this schema needs a new kVersion.
constexpr const char* kSchema = R"sql(
CREATE TABLE folders(
  name TEXT PRIMARY KEY,
  mtime INTEGER NOT NULL);
CREATE TABLE messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folder TEXT NOT NULL,
  subdir TEXT NOT NULL,
  name TEXT NOT NULL,
  info TEXT NOT NULL,
  flags TEXT NOT NULL,
  unread INTEGER NOT NULL,
  size INTEGER,
  mtime INTEGER,
  message_id TEXT,
  in_reply_to TEXT,
  refs TEXT,
  date INTEGER,
  from_name TEXT,
  from_addr TEXT,
  to_json TEXT,
  cc_json TEXT,
  subject TEXT,
  attachments_json TEXT,
  has_attachment INTEGER,
  snippet TEXT,
  thread_id INTEGER,
  parent_id INTEGER NOT NULL DEFAULT 0,
  defects_json TEXT,
  base_subject TEXT,
  refless INTEGER NOT NULL DEFAULT 1);
CREATE TABLE message_refs(
  ref TEXT NOT NULL,
  id INTEGER NOT NULL);
CREATE INDEX message_refs_ref ON message_refs(ref);
CREATE INDEX message_refs_id ON message_refs(id);
CREATE INDEX messages_base_subject ON messages(base_subject) WHERE refless = 1;
CREATE INDEX messages_folder_name ON messages(folder, name);
CREATE INDEX messages_name ON messages(name);
CREATE INDEX messages_folder_date ON messages(folder, date);
CREATE INDEX messages_date ON messages(date);
CREATE INDEX messages_message_id ON messages(message_id);
CREATE INDEX messages_thread ON messages(thread_id);
-- The ids of the messages alone: a count of full-text matches seeks
-- these few pages, not each match's whole row (the full-text table keeps
-- the rows of removed messages, so its matches are checked against it).
CREATE TABLE message_ids(id INTEGER PRIMARY KEY);
CREATE TRIGGER messages_ids_insert AFTER INSERT ON messages BEGIN
  INSERT INTO message_ids(id) VALUES(new.id);
END;
CREATE TRIGGER messages_ids_delete AFTER DELETE ON messages BEGIN
  DELETE FROM message_ids WHERE id = old.id;
END;
CREATE VIRTUAL TABLE search USING fts5(
  subject, from_, to_, cc, body, filename,
  tokenize='hongyan', detail=full, content='');
)sql";

bool Exists(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts {};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// A path as the file: URI wants it: "%", "?" and "#" escaped.
std::string UriPath(const std::string& path) {
  // For example "a?b#c" becomes "a%3Fb%23c"; a bare "?" would start the URI's parameters and a
  // bare "#" its fragment.
  std::string uri;
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri;
}

bool IsBrokenFile(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

}  // namespace

TIdStoreIndex::TIdStoreIndex(const std::string& root, bool rebuild, const TIdStoreNotice& notice) {
  const std::string folder = root + "/.hongyan";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EIdException("cannot make \"" + folder + "\": " + std::strerror(errno));
  }
  path_ = folder + "/index.sqlite";
  // With rebuild set, or with no index to read, the other way is taken, and there the failure to
  // write is reported.
  if (access(folder.c_str(), W_OK) != 0 && Exists(path_) && !rebuild) {
    OpenReadOnly();
    return;
  }
  OpenOrMake(rebuild, notice);
}

// A store that cannot be written (a read-only mount, another user's): its
// index is searched as it stands. A file closed cleanly has no write-ahead
// log left, and is opened as immutable, which needs no shared-memory file.
void TIdStoreIndex::OpenReadOnly() {
  readOnly_ = true;
  struct stat wal {};
  // An immutable open ignores the write-ahead log, so changes still waiting in a non-empty log
  // would be missed; mode=ro reads them.
  const bool hasLog = stat((path_ + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  uri_ = "file:" + UriPath(path_) + (hasLog ? "?mode=ro" : "?immutable=1");
  try {
    db_ = Connect();
    // SQLite opens files lazily: the first statement is what reads the header and shows a damaged
    // file.
    TIdSqliteStatement version(*db_, "PRAGMA user_version");
    version.Step();
    if (version.Int(0) != kVersion) {
      // Not an EIdSqliteError, so the handler below lets it pass with its own text.
      throw EIdException("the index " + path_ + " is of another version and the store is "
                         "read-only, so it cannot be made anew");
    }
  } catch (const EIdSqliteError& error) {
    throw EIdException("the index " + path_ + " cannot be read and the store is read-only: " +
                       error.what());
  }
}

void TIdStoreIndex::OpenOrMake(bool rebuild, const TIdStoreNotice& notice) {
  // Once moved, the file no longer exists under path_, and control falls through to making a new
  // one.
  if (rebuild && Exists(path_)) MoveAside("a rebuild was asked for", notice);
  if (Exists(path_)) {
    try {
      db_ = std::make_unique<TIdSqliteDb>(path_, SQLITE_OPEN_READWRITE);
      RegisterSearchTokenizer(db_->Handle());
      TIdSqliteStatement version(*db_, "PRAGMA user_version");
      version.Step();
      const int64_t found = version.Int(0);
      // Reads no rows; preparing it is the test, since that fails with SQLITE_ERROR when either
      // table is missing.
      TIdSqliteStatement check(*db_, "SELECT count(*) FROM folders, search WHERE 0");
      check.Step();
      if (found == kVersion) {
        db_->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
        return;
      }
      db_.reset();
      MoveAside("it is of version " + std::to_string(found) + ", not " +
                    std::to_string(kVersion),
                notice);
    } catch (const EIdSqliteError& error) {
      db_.reset();
      // SQLITE_ERROR covers missing tables. Other codes, such as a busy or unreadable disk, say
      // nothing about the file's content, so they are passed on and the index stays where it is.
      if (!IsBrokenFile(error.Code()) && error.Code() != SQLITE_ERROR) throw;
      MoveAside(std::string("it cannot be read (") + error.what() + ")", notice);
    }
  }
  db_ = std::make_unique<TIdSqliteDb>(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  RegisterSearchTokenizer(db_->Handle());
  MakeSchema();
}

void TIdStoreIndex::MoveAside(const std::string& why, const TIdStoreNotice& notice) {
  std::string aside = path_ + ".old-" + TimeStamp();
  // Two moves within one second would get the same name: the second ends in "-2", the third in
  // "-3".
  for (int count = 2; Exists(aside); ++count) {
    aside = path_ + ".old-" + TimeStamp() + "-" + std::to_string(count);
  }
  if (rename(path_.c_str(), aside.c_str()) != 0) {
    throw EIdException("cannot move the index \"" + path_ + "\" aside: " + std::strerror(errno));
  }
  // The log belongs to the old database. It takes the matching new name, so the old file stays
  // complete, and it must not lie beside the new database under path_. One that cannot be renamed
  // is deleted.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string extra = path_ + suffix;
    if (Exists(extra) && rename(extra.c_str(), (aside + suffix).c_str()) != 0) unlink(extra.c_str());
  }
  if (notice) notice("index " + path_ + " moved aside to " + aside + " (" + why + "); rebuilding");
}

void TIdStoreIndex::MakeSchema() {
  // Stands before the transaction because SQLite cannot switch to WAL inside one.
  db_->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  TIdSqliteTransaction transaction(*db_);
  db_->Exec(kSchema);
  // Committed together with the tables, so an interrupted start leaves no file that has the
  // current version but lacks its schema.
  db_->Exec("PRAGMA user_version=" + std::to_string(kVersion));
  transaction.Commit();
}

std::unique_ptr<TIdSqliteDb> TIdStoreIndex::Connect() const {
  // Without SQLITE_OPEN_CREATE a file that has vanished raises an error instead of coming back
  // empty and without tables.
  auto db = readOnly_ ? std::make_unique<TIdSqliteDb>(uri_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                      : std::make_unique<TIdSqliteDb>(path_, SQLITE_OPEN_READWRITE);
  RegisterSearchTokenizer(db->Handle());
  return db;
}
