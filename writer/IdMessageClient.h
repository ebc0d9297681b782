#pragma once

#include <string>
#include <string_view>

#include "net/IdTCPClient.h"
#include "platform/StringList.h"
#include "writer/IdMessageTextStream.h"
#include "writer/IdMessageWriter.h"
#include "writer/IdTCPStream.h"

class TIdMessage;
class TIdText;
class TIdAttachment;

// Writes a message's text (TIdMessageWriter) on its own connection, as the
// SMTP DATA path sends it.
//
// The whole text goes through one TIdMessageTextStream: every line of it,
// encoder output included, gets the dot rule and has lone CR and LF made
// into line breaks, and it reaches the connection in blocks of
// SendBufferSize bytes. Should writing fail part-way, the text produced
// before the failure is still handed to the connection, then the failure
// passes on; nothing is written to close the MIME structure.
class TIdMessageClient : public TIdTCPClient {
 public:
  TIdMessageClient() = default;

  // The header block, an empty line and, unless headersOnly, the body. With
  // the message's NoEncode: its RawHeaders, an empty line and its Body, as
  // they stand.
  virtual void WriteMessage(TIdMessage& message, bool headersOnly = false);
  // The lines of the message's BuildHeaders.
  virtual void WriteHeaderBlock(TIdMessage& message);
  // The body, in one write work bracket (TIdMessageWriter::WriteBody).
  virtual void WriteBody(TIdMessage& message);
  // Every line of the message's Body.
  virtual void WriteBodyLines(TIdMessage& message);
  // One text part (TIdMessageWriter::WriteTextPart).
  void WriteTextPart(TIdText& part);

 protected:
  // Runs write with the message text stream open, and hands what it
  // gathered to the connection when write ends, also when it fails; then
  // the failure passes on. Nested calls share the outermost stream.
  template <class TWrite>
  void WithMessageText(TWrite&& write);
  // The open message text stream; only inside WithMessageText.
  TIdMessageTextStream& MessageText() { return *messageText_; }
  // Runs write inside WithMessageText as one write work bracket: what it
  // wrote is flushed before the bracket ends, so the work events count it
  // all; a failed write drops what is still buffered.
  template <class TWrite>
  void WithCountedMessageText(TWrite&& write);

 private:
  // The connection's status texts and work bracket for the writer.
  TIdMessageWriter::TEvents WriterEvents();

  TIdMessageTextStream* messageText_ = nullptr;
};

template <class TWrite>
void TIdMessageClient::WithMessageText(TWrite&& write) {
  if (messageText_ != nullptr) {
    write();
    return;
  }
  TIdTCPStream connection(*this);
  TIdMessageTextStream text(connection, SendBufferSize(), TIdDotRule::drStuff);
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

template <class TWrite>
void TIdMessageClient::WithCountedMessageText(TWrite&& write) {
  WithMessageText([&] {
    StartWork(wmWrite, 0);
    try {
      write();
      MessageText().Flush();
    } catch (...) {
      MessageText().FlushAfterFailure();
      FinishWork(wmWrite);
      throw;
    }
    FinishWork(wmWrite);
  });
}
