#include "sync/IdSentCopy.h"

#include <sys/stat.h>

#include <optional>

#include "maildir/IdMaildir.h"
#include "maildir/IdMaildirBatch.h"
#include "sync/IdSyncStore.h"

TIdSentCopy::TIdSentCopy(const std::string& folderPath) : folderPath_(folderPath) {
  MakeMaildir(folderPath_);
  file_ = std::make_unique<TIdMaildirFile>(folderPath_);
}

void TIdSentCopy::InterceptSend(TStream& stream) {
  if (state_ != TState::Done) {
    // Read straight behind the unended line kept from the last block.
    const size_t kept = partial_.size();
    partial_.resize(kept + static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(partial_.data() + kept, static_cast<int64_t>(partial_.size() - kept));
    std::string out;
    size_t start = 0;
    for (size_t end; state_ != TState::Done && (end = partial_.find("\r\n", start)) !=
                                                    std::string::npos;
         start = end + 2) {
      TakeLine(std::string_view(partial_).substr(start, end - start), out);
    }
    partial_.erase(0, start);
    if (!out.empty()) WriteCopy(out);
    stream.SetPosition(0);
  }
  TIdConnectionIntercept::InterceptSend(stream);
}

// A copy that cannot be written costs the copy, never the send: the
// failure waits for Keep.
void TIdSentCopy::WriteCopy(const std::string& text) {
  if (!file_) return;
  try {
    file_->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  } catch (const std::exception& error) {
    failure_ = error.what();
    file_.reset();
  }
}

// The client sends the message text only once the server has answered
// DATA with 354, and ends it with a line of one dot.
void TIdSentCopy::TakeLine(std::string_view line, std::string& out) {
  if (state_ == TState::Commands) {
    if (line == "DATA") state_ = TState::Message;
    return;
  }
  if (line == ".") {
    state_ = TState::Done;
    return;
  }
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  out.append(line);
  out += '\n';
}

void TIdSentCopy::Keep() {
  if (!failure_.empty()) throw EIdMaildirError(failure_);
  if (!file_) return;
  // A send that never wrote its end of data through here has no whole copy.
  if (state_ != TState::Done) {
    throw EIdMaildirError("The text sent was not seen whole; no copy was kept in \"" +
                          folderPath_ + "\"");
  }
  TIdMaildirBatch batch(folderPath_);
  batch.Add(std::move(file_), "sent", std::string("S"));
  batch.Commit();
}

std::string SentCopyFolder(const std::string& storeRoot, const std::string& account,
                           const std::optional<bool>& saveSent) {
  if (storeRoot.empty() || (saveSent && !*saveSent)) return "";
  const std::string accountFolder = storeRoot + "/" + (account.empty() ? "default" : account);
  struct stat info;
  const bool hasStore = ::stat(accountFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!saveSent && !hasStore) return "";
  const TIdSyncStore store(accountFolder);
  return store.FolderPath(store.SentFolder());
}
