#pragma once

#include "net/IdTCPClient.h"
#include "writer/IdMessageTextStream.h"
#include "writer/IdTCPStream.h"

// Writes messages on its own connection. While a message is written, its
// text goes through one TIdMessageTextStream (dot rule, line ends, blocks
// of SendBufferSize bytes); commands written on the connection meanwhile
// would not, and none are.
class TIdMessageClient : public TIdTCPClient {
 public:
  TIdMessageClient() = default;

 protected:
  // Runs write with the message text stream open, and hands what it
  // gathered to the connection when write ends, also when it fails; then
  // the failure passes on. Nested calls share the outermost stream.
  template <class TWrite>
  void WithMessageText(TWrite&& write);
  // The open message text stream; only inside WithMessageText.
  TIdMessageTextStream& MessageText() { return *messageText_; }

 private:
  TIdMessageTextStream* messageText_ = nullptr;
};

template <class TWrite>
void TIdMessageClient::WithMessageText(TWrite&& write) {
  if (messageText_ != nullptr) {
    write();
    return;
  }
  TIdTCPStream connection(*this);
  TIdMessageTextStream text(connection, SendBufferSize());
  messageText_ = &text;
  try {
    write();
  } catch (...) {
    messageText_ = nullptr;
    text.FlushAfterFailure();
    throw;
  }
  messageText_ = nullptr;
  text.Flush();
}
