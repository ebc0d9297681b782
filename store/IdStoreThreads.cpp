#include "store/IdStoreThreads.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "store/IdThreader.h"

namespace {

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

}  // namespace

void RethreadMessages(TIdSqliteDb& db) {
  std::vector<TIdThreadMessage> messages;
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> current;
  TIdSqliteStatement select(db,
                            "SELECT id, coalesce(message_id, ''), in_reply_to, refs, subject, "
                            "date, thread_id, parent_id FROM messages");
  while (select.Step()) {
    TIdThreadMessage message;
    message.Id = select.Int(0);
    message.MessageId = select.Text(1);
    message.InReplyTo = select.Text(2);
    message.References = SplitBlanks(select.Text(3));
    message.Subject = select.Text(4);
    message.Date = select.Int(5);
    current.emplace(message.Id, std::pair{select.IsNull(6) ? -1 : select.Int(6), select.Int(7)});
    messages.push_back(std::move(message));
  }
  TIdSqliteStatement update(db, "UPDATE messages SET thread_id = ?, parent_id = ? WHERE id = ?");
  for (const TIdThreadLink& link : ThreadMessages(messages)) {
    const auto& [thread, parent] = current.at(link.Id);
    if (thread == link.ThreadId && parent == link.ParentId) continue;
    update.Reset();
    update.Bind(1, link.ThreadId).Bind(2, link.ParentId).Bind(3, link.Id).Run();
  }
}
