/*
 * Recomputes threads around a change and writes back the links that differ. Rows are loaded into a
 * TThreaded, ThreadMessages links them in memory, and Write compares the result with what was
 * stored. Added messages first pull in each existing thread they could join; after removals the
 * touched threads are simply loaded again.
 */
#include "store/IdStoreThreads.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/IdThreader.h"

namespace {

// Load reads these columns by position, so their order must match its indexes 0 to 7.
constexpr const char* kThreadColumns =
    "id, coalesce(message_id, ''), in_reply_to, refs, subject, date, thread_id, parent_id";

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    // Skips empty words: "a  b" gives "a" and "b".
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

struct TThreaded {
  std::vector<TIdThreadMessage> Messages;
  // Also tells Load which ids it already has.
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> Links;  // id -> thread, parent
};

void Load(TIdSqliteStatement& select, TThreaded& into) {
  while (select.Step()) {
    TIdThreadMessage message;
    message.Id = select.Int(0);
    // A message can come twice, first by its id and then with its thread; ThreadMessages is to see
    // it once.
    if (into.Links.count(message.Id) != 0) continue;
    message.MessageId = select.Text(1);
    message.InReplyTo = select.Text(2);
    message.References = SplitBlanks(select.Text(3));
    message.Subject = select.Text(4);
    message.Date = select.Int(5);
    into.Links.emplace(message.Id, std::pair{select.Int(6), select.Int(7)});
    into.Messages.push_back(std::move(message));
  }
}

void LoadThreads(TIdSqliteDb& db, const std::set<int64_t>& threads, TThreaded& into) {
  TIdSqliteStatement select(
      db, std::string("SELECT ") + kThreadColumns + " FROM messages WHERE thread_id = ?");
  for (const int64_t thread : threads) {
    select.Reset();
    select.Bind(1, thread);
    Load(select, into);
  }
}

void Collect(TIdSqliteDb& db, const char* sql, const std::vector<std::string>& keys,
             std::set<int64_t>& threads) {
  TIdSqliteStatement select(db, sql);
  for (const std::string& key : keys) {
    select.Reset();
    select.Bind(1, key);
    while (select.Step()) threads.insert(select.Int(0));
  }
}

void Write(TIdSqliteDb& db, const TThreaded& threaded) {
  TIdSqliteStatement update(db, "UPDATE messages SET thread_id = ?, parent_id = ? WHERE id = ?");
  for (const TIdThreadLink& link : ThreadMessages(threaded.Messages)) {
    const auto& [thread, parent] = threaded.Links.at(link.Id);
    // Saves writing rows, and their index entries, that would not change.
    if (thread == link.ThreadId && parent == link.ParentId) continue;
    update.Reset();
    update.Bind(1, link.ThreadId).Bind(2, link.ParentId).Bind(3, link.Id).Run();
  }
}

}  // namespace

void ThreadAddedMessages(TIdSqliteDb& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  TThreaded batch;
  {
    TIdSqliteStatement select(db, std::string("SELECT ") + kThreadColumns +
                                      " FROM messages WHERE id = ?");
    for (const int64_t id : ids) {
      select.Reset();
      select.Bind(1, id);
      Load(select, batch);
    }
  }
  const TIdThreadLookup lookup = ThreadLookup(batch.Messages);
  // A new message is its own thread so far, so its id serves as a thread id. If new message 12
  // answers one in thread 5, the set becomes {5, 12}, both are threaded together, and 12 moves to
  // thread 5.
  std::set<int64_t> threads(ids.begin(), ids.end());
  Collect(db, "SELECT thread_id FROM messages WHERE message_id = ?", lookup.Ids, threads);
  // Messages naming any identifier the batch names, its own or not: two
  // replies to a message that is not there share its thread.
  Collect(db,
          "SELECT m.thread_id FROM message_refs r JOIN messages m ON m.id = r.id WHERE r.ref = ?",
          lookup.Ids, threads);
  // The condition refless = 1 repeats that of the partial index messages_base_subject, without
  // which SQLite could not use it.
  Collect(db, "SELECT thread_id FROM messages WHERE base_subject = ? AND refless = 1",
          lookup.Subjects, threads);
  LoadThreads(db, threads, batch);
  Write(db, batch);
}

void RethreadThreads(TIdSqliteDb& db, const std::vector<int64_t>& threadIds) {
  if (threadIds.empty()) return;
  TThreaded threaded;
  // The set drops repeated ids. The removed rows must already be deleted, or they would be loaded
  // and linked again; a thread with nothing left loads no rows.
  LoadThreads(db, std::set<int64_t>(threadIds.begin(), threadIds.end()), threaded);
  Write(db, threaded);
}
