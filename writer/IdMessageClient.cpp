/*
 * Writes a message or one piece of it by running a short-lived TIdMessageWriter over the client's
 * message text stream, with the writer's events passed on to the connection.
 */
#include "writer/IdMessageClient.h"

#include "message/IdMessage.h"

TIdMessageWriter::TEvents TIdMessageClient::WriterEvents() {
  TIdMessageWriter::TEvents events;
  // The callbacks capture this, so a writer that holds them must not outlive the client.
  events.Status = [this](const std::string& text) { ReportStatus(hsStatusText, {text}); };
  events.BodyBegin = [this] { StartWork(wmWrite, 0); };
  events.BodyEnd = [this] { FinishWork(wmWrite); };
  return events;
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  // The writer is built inside the lambda because MessageText() dereferences a pointer that is
  // null until WithMessageText has opened the stream.
  WithMessageText(
      [&] { TIdMessageWriter(MessageText(), WriterEvents()).WriteMessage(message, headersOnly); });
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  WithMessageText([&] { TIdMessageWriter(MessageText(), WriterEvents()).WriteHeaderBlock(message); });
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) {
  WithMessageText([&] { TIdMessageWriter(MessageText(), WriterEvents()).WriteBodyLines(message); });
}

void TIdMessageClient::WriteBody(TIdMessage& message) {
  WithMessageText([&] { TIdMessageWriter(MessageText(), WriterEvents()).WriteBody(message); });
}

void TIdMessageClient::WriteTextPart(TIdText& part) {
  WithMessageText([&] { TIdMessageWriter(MessageText(), WriterEvents()).WriteTextPart(part); });
}
