#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "maildir/IdMaildirFile.h"
#include "net/IdIntercept.h"

// The copy of a sent message for the account's Sent folder in the store,
// which the next sync uploads: the exact text that went out after DATA,
// dots unstuffed and CR LF made LF, written into the folder's tmp/ as it
// is sent. Keep, once the server has answered 250, moves it into cur/ with
// the S flag; a copy not kept (the send failed or was cancelled) is removed
// when the object goes. hongyan-send and the compose window install it on
// their SMTP connection.
class TIdSentCopy : public TIdConnectionIntercept {
 public:
  // Raises EIdMaildirError when the folder cannot be made.
  explicit TIdSentCopy(const std::string& folderPath);

  void InterceptSend(TStream& stream) override;
  // The whole message was seen and is now in cur/ for good. Raises
  // EIdMaildirError when it could not be written (a failed write during
  // the send only ends the copy, never the send), or when the end of the
  // message text was never seen.
  void Keep();
  bool Complete() const { return state_ == TState::Done; }

 private:
  enum class TState { Commands, Message, Done };
  void TakeLine(std::string_view line, std::string& out);
  void WriteCopy(const std::string& text);

  std::string folderPath_;
  std::unique_ptr<TIdMaildirFile> file_;
  TState state_ = TState::Commands;
  std::string partial_;
  // Why the copy could not be written, once it could not.
  std::string failure_;
};

// Where the copy of a message sent for the account goes (the Sent folder
// of <storeRoot>/<account>, the one the last sync saw the server mark
// \Sent, else "Sent"; "default" when account is empty), or empty when no
// copy is to be kept: saveSent given decides; unset, a copy is kept when
// the account has a store folder already, so that a machine that only
// sends never gets one.
std::string SentCopyFolder(const std::string& storeRoot, const std::string& account,
                           const std::optional<bool>& saveSent);
