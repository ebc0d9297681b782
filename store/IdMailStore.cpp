/*
 * Serves a tree of Maildir folders through an SQLite index: queries read the index, message bodies
 * come from the files, and changes touch the file first and then its row. Readers borrow
 * connections from a pool, while writers share the index's own connection under writeMutex_.
 * Methods that change one message also take the store's update lock, always after writeMutex_, and
 * look the message up again under both. They gather what changed in a TMailChange and pass it to
 * the listeners once the locks are released.
 */
#include "store/IdMailStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <variant>

#include "message/IdMessage.h"
#include "store/IdCharsetGuess.h"
#include "store/IdFileDescriptor.h"
#include "store/IdMaildirScan.h"
#include "maildir/IdMaildir.h"
#include "maildir/IdSpecialFolders.h"
#include "store/IdMaildirWrite.h"
#include "store/IdQuerySql.h"
#include "maildir/IdStoreRoot.h"
#include "store/IdStoreThreads.h"

// What Select needs for one page. Where is pasted into the SQL as it stands, so outside text
// belongs in Values, one for each "?" and in the same order. The defaults match every row, and a
// negative Limit means no limit.
struct TMailStore::TQuery {
  std::string Where = "1";
  std::vector<TIdSqlValue> Values;
  TMailSort Sort = TMailSort::NewestFirst;
  int64_t Offset = 0;
  int64_t Limit = -1;
};

// A connection from the pool, given back when it goes.
class TMailStore::TReadConnection {
 public:
  TReadConnection(const TMailStore& store, std::unique_ptr<TIdSqliteDb> db)
      : store_(store), db_(std::move(db)) {}
  // A moved-from connection holds null and gives nothing back. The pool belongs to the store, so
  // the store must outlive its readers.
  ~TReadConnection() {
    if (!db_) return;
    std::lock_guard lock(store_.poolMutex_);
    store_.pool_.push_back(std::move(db_));
  }
  TReadConnection(TReadConnection&&) = default;
  TIdSqliteDb& Db() { return *db_; }

 private:
  const TMailStore& store_;
  std::unique_ptr<TIdSqliteDb> db_;
};

namespace {

// SummaryFromRow reads these columns by position, so a column added, dropped or moved here must
// change its indexes too. The alias m has to be the messages table in the query.
constexpr const char* kSummaryColumns =
    "m.id, m.folder, m.subdir, m.name, m.info, m.flags, m.unread, m.size, m.message_id, m.date, "
    "m.from_name, m.from_addr, m.to_json, m.cc_json, m.subject, m.attachments_json, m.snippet, "
    "m.thread_id, m.in_reply_to, m.refs, m.defects_json, m.parent_id";

std::vector<TMailAddress> AddressesFromJson(const std::string& text) {
  std::vector<TMailAddress> addresses;
  // With exceptions switched off, text that does not parse gives a discarded value, which is no
  // array, so a damaged column reads as an empty list.
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return addresses;
  for (const nlohmann::json& item : list) {
    addresses.push_back({item.value("name", ""), item.value("address", "")});
  }
  return addresses;
}

std::vector<std::string> StringsFromJson(const std::string& text) {
  std::vector<std::string> items;
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return items;
  for (const nlohmann::json& item : list) {
    // Entries that are not strings are skipped, and the rest keep their order.
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    const size_t stop = end == std::string::npos ? text.size() : end;
    // Two blanks in a row, or one at the start, make an empty piece that is dropped: "a  b" gives
    // "a" and "b".
    if (stop > at) words.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

TMailSummary SummaryFromRow(const TIdSqliteStatement& row, const std::string& root) {
  TMailSummary summary;
  summary.Id = row.Int(0);
  summary.Folder = row.Text(1);
  // The path is put together from the root and four columns rather than stored, so a rename only
  // has to update those columns.
  summary.Path = MaildirFilePath(root + "/" + summary.Folder, row.Text(2), row.Text(3), row.Text(4));
  summary.Flags = row.Text(5);
  summary.Unread = row.Int(6) != 0;
  summary.Size = row.Int(7);
  summary.MessageId = row.Text(8);
  summary.Date = row.Int(9);
  summary.From = {row.Text(10), row.Text(11)};
  summary.To = AddressesFromJson(row.Text(12));
  summary.Cc = AddressesFromJson(row.Text(13));
  summary.Subject = row.Text(14);
  summary.Attachments = StringsFromJson(row.Text(15));
  summary.Snippet = row.Text(16);
  summary.ThreadId = row.Int(17);
  summary.InReplyTo = row.Text(18);
  summary.References = SplitBlanks(row.Text(19));
  summary.Defects = StringsFromJson(row.Text(20));
  summary.ParentId = row.Int(21);
  return summary;
}

// The info with the letters of set added and those of clear taken away;
// letters other programs keep there (lower-case keywords) stay.
std::string ChangedInfo(std::string_view info, std::string_view set, std::string_view clear) {
  // Info that does not begin with ":2," counts as having no letters, and is replaced by the
  // standard form.
  std::string letters = info.substr(0, 3) == ":2," ? std::string(info.substr(3)) : std::string();
  for (char letter : set) {
    if (letters.find(letter) == std::string::npos) letters += letter;
  }
  // Clearing comes after setting, so a letter in both set and clear ends up cleared. Doubled
  // letters shrink to one. With info ":2,FS", set "R" and clear "F", letters is "FSR", kept
  // becomes "SR" and the result is ":2,RS".
  std::string kept;
  for (char letter : letters) {
    if (clear.find(letter) == std::string_view::npos && kept.find(letter) == std::string::npos) {
      kept += letter;
    }
  }
  // Maildir wants the flag letters in ASCII order.
  std::sort(kept.begin(), kept.end());
  return ":2," + kept;
}

// An empty text passes, so a caller can set flags without clearing some, or the other way round.
bool ValidFlagLetters(std::string_view letters) {
  return std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A folder name that stays below the store: no empty, "." or ".." levels.
void CheckFolderName(const std::string& folder) {
  if (folder.empty()) throw EMailStoreError("no folder given");
  size_t at = 0;
  // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // size, and finds an empty level. A leading or doubled slash gives an empty level as well.
  while (at <= folder.size()) {
    const size_t end = std::min(folder.find('/', at), folder.size());
    const std::string_view level(folder.data() + at, end - at);
    // ".hongyan" is refused only as the first level, directly below the root; deeper down it is an
    // ordinary name.
    if (level.empty() || level == "." || level == ".." || (at == 0 && level == ".hongyan")) {
      throw EMailStoreError("not a folder name: \"" + folder + "\"");
    }
    at = end + 1;
  }
}

// Binds values to the first "?"s; returns how many.
int BindValues(TIdSqliteStatement& statement, const std::vector<TIdSqlValue>& values) {
  int index = 0;
  for (const TIdSqlValue& value : values) {
    if (const auto* number = std::get_if<int64_t>(&value)) {
      statement.Bind(++index, *number);
    } else {
      statement.Bind(++index, std::get<std::string>(value));
    }
  }
  // Also the number of the last "?" bound, so a caller with more of them goes on at one higher.
  return index;
}

}  // namespace

std::string TMailStore::DefaultRoot() { return DefaultStoreRoot(); }

// Trailing slashes are cut so that paths built as root + "/" + folder have a single one: "/mail//"
// becomes "/mail", while "/" stays. The folder has to exist already and is not created here; stat
// follows links, so a link to a folder will do.
TMailStore::TMailStore(std::string root, const TMailStoreOptions& options) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  struct stat info {};
  if (stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EMailStoreError("no store folder \"" + root_ + "\"");
  }
  index_ = std::make_unique<TIdStoreIndex>(root_, options.Rebuild, options.Notice);
}

TMailStore::~TMailStore() = default;

// Takes the connection returned last, or opens a new one when the pool is empty. The opening
// happens after the lock is released, so other readers need not wait for it. The pool therefore
// grows to the largest number of connections in use at one time.
TMailStore::TReadConnection TMailStore::Reader() const {
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      std::unique_ptr<TIdSqliteDb> db = std::move(pool_.back());
      pool_.pop_back();
      return TReadConnection(*this, std::move(db));
    }
  }
  return TReadConnection(*this, index_->Connect());
}

TIdUpdateCounts TMailStore::Update(const TIdUpdateProgress& progress, TMailChange* changes) {
  TMailChange change;
  TIdUpdateCounts counts;
  CheckWritable();
  try {
    // Guards the index's writing connection and ends with the try block, so the listeners below
    // are called without it.
    std::lock_guard lock(writeMutex_);
    counts = UpdateIndex(index_->Db(), root_, progress, &change);
  } catch (const EIdSqliteError& error) {
    // What was committed stays: each batch is whole, and folders not done
    // are listed again by the next update.
    throw EMailStoreError("cannot update the index " + index_->Path() + ": " + error.what() +
                          " (the index stays as it was before the failing step)");
  }
  // Listeners get the change before it is moved out to the caller; the other way round they would
  // see an emptied one.
  if (!change.Empty()) Notify(change);
  if (changes != nullptr) *changes = std::move(change);
  return counts;
}

std::vector<TMailFolder> TMailStore::Folders() const {
  TReadConnection reader = Reader();
  // The LEFT JOIN keeps folders without messages. For those, count(m.id) skips the null id and
  // gives 0, where count(*) would give 1, and coalesce turns the null sum into 0.
  TIdSqliteStatement select(reader.Db(),
                            "SELECT f.name, count(m.id), coalesce(sum(m.unread), 0) FROM folders f "
                            "LEFT JOIN messages m ON m.folder = f.name GROUP BY f.name ORDER BY f.name");
  std::vector<TMailFolder> folders;
  while (select.Step()) folders.push_back({select.Text(0), select.Int(1), select.Int(2)});
  return folders;
}

std::vector<TMailSummary> TMailStore::List(const std::string& folder, TMailSort sort,
                                           int64_t offset, int64_t limit) const {
  TQuery query;
  // The name must match exactly, so messages in folders below this one are not listed.
  query.Where = "m.folder = ?";
  query.Values.push_back(folder);
  query.Sort = sort;
  query.Offset = offset;
  query.Limit = limit;
  return Select(query);
}

// The rows are ordered and cut to the page on (date, id) alone, and only
// the page's rows are read whole: sorting every match with all its columns
// cost more than finding them.
std::vector<TMailSummary> TMailStore::Select(const TQuery& query) const {
  TReadConnection reader = Reader();
  // The id breaks ties between equal dates. Without it, messages of the same second could change
  // places between two queries and show up on two pages or on none.
  const std::string order = query.Sort == TMailSort::NewestFirst ? " ORDER BY m.date DESC, m.id DESC"
                                                                  : " ORDER BY m.date ASC, m.id ASC";
  // The order is given twice: inside it decides which rows make the page, outside it sorts them,
  // since IN keeps no order. Inside the brackets m means the inner table, which is the one
  // query.Where tests.
  std::string sql = std::string("SELECT ") + kSummaryColumns +
                    " FROM messages m WHERE m.id IN (SELECT m.id FROM messages m WHERE " +
                    query.Where + order + " LIMIT ? OFFSET ?)" + order;
  TIdSqliteStatement select(reader.Db(), sql);
  // The "?"s of Where come first in the SQL, so the limit and the offset take the two numbers
  // after them.
  int index = BindValues(select, query.Values) + 1;
  // SQLite reads a LIMIT of -1 as no limit; the clause has to be there because OFFSET cannot stand
  // without it.
  select.Bind(index++, query.Limit < 0 ? int64_t{-1} : query.Limit);
  select.Bind(index, std::max<int64_t>(query.Offset, 0));
  std::vector<TMailSummary> messages;
  while (select.Step()) messages.push_back(SummaryFromRow(select, root_));
  return messages;
}

namespace {

// Compared character by character with the text CompileQuerySql returns, so the two must be
// changed together. When they differ, Search and Count simply miss their shortcuts and take the
// general way.
constexpr std::string_view kOneMatch = "m.id IN (SELECT rowid FROM search WHERE search MATCH ?)";

// How many rows the full-text expression matches, counting no further than
// enough (deleted messages among them: their rows stay in the full-text
// table): an estimate from above. Counting every match of a word that
// every message holds cost as much as the search itself.
int64_t FullTextMatches(TIdSqliteDb& db, const std::string& expression, int64_t enough) {
  TIdSqliteStatement count(
      db, "SELECT count(*) FROM (SELECT 1 FROM search WHERE search MATCH ? LIMIT ?)");
  count.Bind(1, expression);
  count.Bind(2, enough);
  count.Step();
  return count.Int(0);
}

}  // namespace

std::vector<TMailSummary> TMailStore::Search(const std::string& text, TMailSort sort,
                                             int64_t offset, int64_t limit) const {
  const TIdSqlQuery compiled = CompileQuerySql(text);
  TQuery query;
  query.Where = compiled.Where;
  query.Values = compiled.Values;
  query.Sort = sort;
  query.Offset = offset;
  query.Limit = limit;
  // One full-text match with many rows, and a page near the start: walking
  // the date index and keeping the matches stops after the page, where
  // seeking every match and sorting them all reads each one. "+" keeps the
  // planner from seeking by id. With few matches, seeking them is cheaper.
  if (limit >= 0 && query.Where == kOneMatch && query.Values.size() == 1) {
    // The walk has to pass over the skipped matches as well, so the offset counts as wanted rows.
    const int64_t wanted = std::max<int64_t>(offset, 0) + limit;
    TReadConnection reader = Reader();  // back to the pool before Select takes one
    // The highest id stands in for the number of rows, as counting them would mean reading them
    // all. Gaps left by deleted messages make it too high, which only shifts the choice of plan,
    // not the result.
    TIdSqliteStatement last(reader.Db(), "SELECT coalesce(max(id), 0) FROM messages");
    last.Step();
    // A step along the index costs about a sixteenth of a seek; the walk
    // takes some wanted * rows / matches steps: it pays once matches pass
    // both wanted and sqrt(wanted * rows / 16).
    const double rows = static_cast<double>(last.Int(0));
    // With 100 wanted and a highest id of 1000000 the root is sqrt(6250000) = 2500, so enough is
    // 2500. Counting stops at 2501, and reaching that number chooses the walk. Taking at least
    // wanted matters because a walk with too few matches to fill the page would run through the
    // whole index.
    const int64_t enough = std::max<int64_t>(
        wanted, static_cast<int64_t>(std::sqrt(static_cast<double>(wanted) * rows / 16)));
    const int64_t found = FullTextMatches(
        reader.Db(), std::get<std::string>(query.Values.front()), enough + 1);
    if (found > enough) query.Where = "+" + query.Where;
  }
  return Select(query);
}

int64_t TMailStore::Count(const std::string& text) const {
  const TIdSqlQuery compiled = CompileQuerySql(text);
  TReadConnection reader = Reader();
  // One full-text match: its ids are sought among the ids alone.
  const bool oneMatch = compiled.Where == kOneMatch && compiled.Values.size() == 1;
  // Both tables go by the alias m, so the same Where fits either of them.
  TIdSqliteStatement select(
      reader.Db(), oneMatch ? std::string("SELECT count(*) FROM message_ids m WHERE ") + compiled.Where
                            : "SELECT count(*) FROM messages m WHERE " + compiled.Where);
  BindValues(select, compiled.Values);
  select.Step();
  return select.Int(0);
}

std::optional<TMailSummary> TMailStore::Message(int64_t id) const {
  TQuery query;
  query.Where = "m.id = ?";
  query.Values.push_back(id);
  std::vector<TMailSummary> found = Select(query);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Reads the file in blocks of 64 KB into the message reader, so the whole file is not held here at
// once. The path is the one in the index: if the file has been renamed since, opening it fails and
// this throws.
TIdReadResult TMailStore::Read(int64_t id, TIdMessage& message, TIdAttachmentSink* sink) const {
  const std::optional<TMailSummary> summary = Message(id);
  if (!summary) throw EMailStoreError("no message " + std::to_string(id) + " in the store");
  // Closed however the reading ends: a sink may fail in the middle.
  const TIdFileDescriptor file(open(summary->Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    throw EMailStoreError("cannot open \"" + summary->Path + "\": " + std::strerror(errno));
  }
  TIdMessageReader reader(message, sink);
  // Set before the first Feed, so the guesser is in place for the whole message.
  reader.SetCharsetGuesser(GuessCharset);
  std::vector<char> block(64 * 1024);
  while (true) {
    const ssize_t count = read(file.Get(), block.data(), block.size());
    // A signal cut the read short before it delivered data, so it is simply tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Kept at once, since building the text of the error may change errno.
      const int error = errno;
      throw EMailStoreError("cannot read \"" + summary->Path + "\": " + std::strerror(error));
    }
    if (count == 0) break;
    reader.Feed(std::string_view(block.data(), static_cast<size_t>(count)));
  }
  reader.Finish();
  return reader.Result();
}

// The row of id, after an update when its file is no longer where the
// index says (another program renamed it meanwhile). Called with the
// write lock and the store's update lock held.
std::optional<TMailSummary> TMailStore::Locate(int64_t id, TMailChange& found) {
  std::optional<TMailSummary> summary = Message(id);
  if (!summary) return summary;
  struct stat info {};
  // lstat looks at the entry itself, so a link whose target is missing still counts as present.
  if (lstat(summary->Path.c_str(), &info) == 0) return summary;
  UpdateIndexLocked(index_->Db(), root_, {}, &found);
  // Asked again because the update may have changed the path or dropped the row; in the second
  // case the caller gets nothing.
  return Message(id);
}

// Gives the file its new folder, subdir and info, then makes the row agree; the unique part of the
// name stays. The file goes first: if renaming throws, the row is untouched, and if the row cannot
// be written, the old path is gone and a later Locate brings the index up to date. Callers hold
// both locks.
void TMailStore::RenameMessage(const TMailSummary& message, const std::string& folder,
                               const std::string& subdir, const std::string& info) {
  std::string name;
  std::string oldInfo;
  const std::string fileName = message.Path.substr(message.Path.rfind('/') + 1);
  SplitMaildirName(fileName, name, oldInfo);
  const std::string target = MaildirFilePath(FolderPath(folder), subdir, name, info);
  // When nothing about the name changes, as when setting a flag that is already there, the file is
  // left alone.
  if (target != message.Path) RenameWithoutReplacing(message.Path, target);
  const std::string flags = MaildirFlags(info);
  TIdSqliteStatement update(index_->Db(),
                            "UPDATE messages SET folder = ?, subdir = ?, info = ?, flags = ?, "
                            "unread = ? WHERE id = ?");
  update.Bind(1, folder).Bind(2, subdir).Bind(3, info).Bind(4, flags);
  // A message in "new" counts as unread whatever its letters; elsewhere the letter S decides. So
  // "cur" with "FS" stores 0 and "cur" with "F" stores 1.
  update.Bind(5, int64_t{subdir == "new" || flags.find('S') == std::string::npos});
  update.Bind(6, message.Id).Run();
}

// The changing methods call this first, before they take a lock or touch a file.
void TMailStore::CheckWritable() const {
  if (index_->ReadOnly()) {
    throw EMailStoreReadOnly("the store " + root_ + " is read-only: nothing in it can change");
  }
}

void TMailStore::SetFlags(int64_t id, std::string_view set, std::string_view clear) {
  CheckWritable();
  if (!ValidFlagLetters(set) || !ValidFlagLetters(clear)) {
    throw EMailStoreError("flags are upper-case letters");
  }
  TMailChange change;
  {
    std::lock_guard lock(writeMutex_);
    // Taken after writeMutex_, as in Move, Copy and Delete. Keep that order, since two threads
    // taking the locks in opposite orders could block each other for good.
    const TIdUpdateLock updates(root_);
    const std::optional<TMailSummary> message = Locate(id, change);
    if (!message) throw EMailStoreError("no message " + std::to_string(id) + " in the store");
    std::string name;
    std::string info;
    SplitMaildirName(message->Path.substr(message->Path.rfind('/') + 1), name, info);
    // Maildir keeps flagged messages in "cur", so a message in "new" moves there even when its
    // letters stay the same. It remains unread until S is set.
    RenameMessage(*message, message->Folder, "cur", ChangedInfo(info, set, clear));
  }
  change.Changed.push_back(id);
  Notify(change);
}

void TMailStore::Move(int64_t id, const std::string& folder) {
  CheckWritable();
  CheckFolderName(folder);
  TMailChange change;
  {
    std::lock_guard lock(writeMutex_);
    const TIdUpdateLock updates(root_);
    const std::optional<TMailSummary> message = Locate(id, change);
    if (!message) throw EMailStoreError("no message " + std::to_string(id) + " in the store");
    // Moving to the folder it is in does nothing to the message, but Locate may have found other
    // changes, which are still passed on below.
    if (message->Folder != folder) {
      MakeMaildir(FolderPath(folder));
      std::string name;
      std::string info;
      SplitMaildirName(message->Path.substr(message->Path.rfind('/') + 1), name, info);
      // The message keeps its subdir, so one not yet seen stays in "new": for "/mail/a/new/x" this
      // is "/mail/a/new", and the last part, "new", is handed on.
      const std::string subdir = message->Path.substr(0, message->Path.rfind('/'));
      RenameMessage(*message, folder, subdir.substr(subdir.rfind('/') + 1), info);
      change.Changed.push_back(id);
    }
  }
  if (!change.Empty()) Notify(change);
}

int64_t TMailStore::Copy(int64_t id, const std::string& folder) {
  CheckWritable();
  CheckFolderName(folder);
  TMailChange change;
  int64_t copyId = 0;
  {
    std::lock_guard lock(writeMutex_);
    const TIdUpdateLock updates(root_);
    const std::optional<TMailSummary> message = Locate(id, change);
    if (!message) throw EMailStoreError("no message " + std::to_string(id) + " in the store");
    MakeMaildir(FolderPath(folder));
    std::string name;
    std::string info;
    SplitMaildirName(message->Path.substr(message->Path.rfind('/') + 1), name, info);
    const std::string copyName = CopyIntoMaildir(message->Path, FolderPath(folder), info);
    // The copy gets its row from an ordinary index update, like any file that appears in the
    // folder. That update may pick up changes by other programs too, and they go into the same
    // notice.
    UpdateIndexLocked(index_->Db(), root_, {}, &change);
    TIdSqliteStatement select(index_->Db(),
                              "SELECT id FROM messages WHERE folder = ? AND name = ?");
    select.Bind(1, folder).Bind(2, copyName);
    if (select.Step()) copyId = select.Int(0);
  }
  if (!change.Empty()) Notify(change);
  // Checked after Notify, so listeners still hear what the update found when the copy has no row.
  // The 0 is the starting value, kept when the select finds nothing.
  if (copyId == 0) throw EMailStoreError("the copy in \"" + folder + "\" could not be indexed");
  return copyId;
}

// Outside the trash this is a move into it; a message already there is removed for good, file and
// row.
void TMailStore::Delete(int64_t id) {
  CheckWritable();
  std::optional<TMailSummary> message = Message(id);
  if (!message) throw EMailStoreError("no message " + std::to_string(id) + " in the store");
  const std::string trash = TrashOf(message->Folder);
  // The slash matters: with the trash at "work/Trash", the folder "work/Trash/old" counts as
  // inside it but "work/Trash2" does not.
  if (message->Folder != trash && message->Folder.rfind(trash + "/", 0) != 0) {
    // Move takes both locks itself, so it must be called before they are taken here.
    Move(id, trash);
    return;
  }
  TMailChange change;
  {
    std::lock_guard lock(writeMutex_);
    const TIdUpdateLock updates(root_);
    message = Locate(id, change);
    // A file that is already gone is as good as removed, so its row is still cleaned up. Any other
    // failure throws before the rows are touched.
    if (message && unlink(message->Path.c_str()) != 0 && errno != ENOENT) {
      throw EMailStoreError("cannot remove \"" + message->Path + "\": " + std::strerror(errno));
    }
    if (message) {
      // The row, its references and the rebuilt thread are committed together, so readers do not
      // see a thread that still counts the removed message. Rethreading comes last because it has
      // to work on what is left.
      TIdSqliteTransaction transaction(index_->Db());
      TIdSqliteStatement remove(index_->Db(), "DELETE FROM messages WHERE id = ?");
      remove.Bind(1, id).Run();
      TIdSqliteStatement references(index_->Db(), "DELETE FROM message_refs WHERE id = ?");
      references.Bind(1, id).Run();
      RethreadThreads(index_->Db(), {message->ThreadId});
      transaction.Commit();
      change.Removed.push_back(id);
    }
  }
  if (!change.Empty()) Notify(change);
}

// The first level of a folder name is taken as the account. For "work/lists/x" the result is
// "work/" and the trash folder recorded for "work", or the default name when none is recorded. A
// folder without a slash uses the default name at the top of the store.
std::string TMailStore::TrashOf(const std::string& folder) const {
  const size_t slash = folder.find('/');
  if (slash == std::string::npos) return SpecialUseDefaultFolder(TIdSpecialUse::Trash);
  const std::string account = folder.substr(0, slash);
  const std::string recorded = ReadSpecialUseFolder(FolderPath(account), TIdSpecialUse::Trash);
  return account + "/" + (recorded.empty() ? SpecialUseDefaultFolder(TIdSpecialUse::Trash) : recorded);
}

int TMailStore::Subscribe(std::function<void(const TMailChange&)> callback) {
  std::lock_guard lock(listenersMutex_);
  // Numbers only count up, so a late Unsubscribe with an old number cannot remove a newer
  // listener.
  const int subscription = nextSubscription_++;
  listeners_.emplace(subscription, std::move(callback));
  return subscription;
}

void TMailStore::Unsubscribe(int subscription) {
  std::lock_guard lock(listenersMutex_);
  listeners_.erase(subscription);
}

void TMailStore::Notify(const TMailChange& change) {
  // The callbacks are copied under the lock and called without it, so a callback may itself
  // subscribe or unsubscribe. They run on the thread that made the change, which waits for them to
  // return.
  std::vector<std::function<void(const TMailChange&)>> callbacks;
  {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [subscription, callback] : listeners_) callbacks.push_back(callback);
  }
  for (const auto& callback : callbacks) callback(change);
}
