#include "maildir/IdMaildirBatch.h"

#include "maildir/IdMaildir.h"

TIdMaildirBatch::TIdMaildirBatch(std::string maildir, TOnCommitted onCommitted)
    : maildir_(std::move(maildir)), onCommitted_(std::move(onCommitted)) {}

void TIdMaildirBatch::Add(std::unique_ptr<TIdMaildirFile> file, std::string key,
                          std::optional<std::string> flags) {
  // Checked now, so that a bad flag fails this message and not the batch.
  std::string info = flags ? MaildirInfo(*flags) : std::string();
  file->StartWriteBack();
  bytes_ += file->Written();
  pending_.push_back({std::move(file), std::move(key), flags ? "cur" : "new", std::move(info)});
}

std::vector<TIdMaildirCommitted> TIdMaildirBatch::Commit() {
  std::vector<TPending> pending = std::move(pending_);
  pending_.clear();
  bytes_ = 0;
  for (TPending& message : pending) message.File->Sync();
  std::vector<TIdMaildirCommitted> committed;
  bool intoNew = false;
  bool intoCur = false;
  try {
    for (TPending& message : pending) {
      committed.push_back({message.Key, message.File->Commit(message.Sub, message.Info)});
      (message.Sub == "new" ? intoNew : intoCur) = true;
    }
  } catch (...) {
    // Those already renamed are handed on all the same, so that a rerun
    // does not fetch them twice.
    try {
      Settle(committed, intoNew, intoCur);
    } catch (const std::exception&) {
    }
    throw;
  }
  Settle(committed, intoNew, intoCur);
  return committed;
}

void TIdMaildirBatch::Settle(const std::vector<TIdMaildirCommitted>& committed, bool intoNew,
                             bool intoCur) {
  if (committed.empty()) return;
  if (intoNew) SyncFolder(maildir_ + "/new");
  if (intoCur) SyncFolder(maildir_ + "/cur");
  if (onCommitted_) onCommitted_(committed);
}
