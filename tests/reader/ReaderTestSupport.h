/*
 * Feeds a message to the reader in blocks of a chosen size and gathers what it reports, so that a
 * test can compare two readings as plain text. The sink collects attachment bytes while the reader
 * runs; after Finish they are copied next to the reader's result. The two entry points differ in
 * whether the reader is also given a message model to fill.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "reader/IdMessageReader.h"

// What the reader made of a message, attachment bytes included.
struct TReadOutcome {
  TIdReadResult Result;
  // Matched to Result.Attachments by index: entry i holds the bytes of attachment i.
  std::vector<std::string> AttachmentBytes;

  // Every field on its own line, for comparing two readings.
  std::string Describe() const {
    std::string text = "subject=" + Result.Subject + "\n";
    const auto addresses = [&](const char* label, const std::vector<TIdReadAddress>& list) {
      for (const TIdReadAddress& address : list) {
        text += std::string(label) + "=" + address.Name + " <" + address.Address + ">\n";
      }
    };
    addresses("from", Result.From);
    addresses("to", Result.To);
    addresses("cc", Result.Cc);
    addresses("reply-to", Result.ReplyTo);
    // A missing id prints as "-", so it differs from one that is present but empty.
    text += "date=" + Result.Date + "\nid=" + (Result.HasMessageId ? Result.MessageId : "-") + "\n";
    for (const TIdReadText& part : Result.Texts) {
      text += "text " + part.ContentType + " " + part.CharSet + "=[" + part.Text + "]\n";
    }
    for (size_t i = 0; i < Result.Attachments.size(); ++i) {
      const TIdReadAttachment& attachment = Result.Attachments[i];
      // at() throws if the sink saw fewer attachments than the result lists.
      text += "attachment " + attachment.Name + " " + attachment.ContentType + " " +
              std::to_string(attachment.Size) + "=[" + AttachmentBytes.at(i) + "]\n";
    }
    for (const std::string& defect : Result.Defects) text += "defect=" + defect + "\n";
    return text;
  }
};

// Keeps each attachment's bytes, checking that the calls come in order.
class TMemorySink : public TIdAttachmentSink {
 public:
  void BeginAttachment(const TIdReadAttachment&) override {
    if (open_) throw std::logic_error("attachment begun inside another");
    open_ = true;
    // The entry is made here, not at the first write, so an empty attachment keeps its place in
    // the order.
    bytes.emplace_back();
  }
  void WriteAttachment(std::string_view data) override {
    if (!open_) throw std::logic_error("bytes outside an attachment");
    bytes.back().append(data);
  }
  void EndAttachment(const TIdReadAttachment& attachment) override {
    if (!open_ || attachment.Size != bytes.back().size()) {
      throw std::logic_error("attachment size differs from its bytes");
    }
    open_ = false;
  }

  std::vector<std::string> bytes;

 private:
  bool open_ = false;
};

// The sink must be the one the reader was built with.
inline TReadOutcome FeedReader(TIdMessageReader& reader, const TMemorySink& sink,
                               std::string_view message, size_t blockSize) {
  // One more than the size is never zero, so the loop below ends for an empty message too; that
  // one gets no Feed, only Finish.
  if (blockSize == 0) blockSize = message.size() + 1;
  for (size_t start = 0; start < message.size(); start += blockSize) {
    reader.Feed(message.substr(start, blockSize));
  }
  reader.Finish();
  return {reader.Result(), sink.bytes};
}

// Reads message fed in blocks of blockSize bytes (all at once for 0).
inline TReadOutcome ReadMessage(std::string_view message, size_t blockSize = 0) {
  RegisterMessageEncoders();
  TIdMessage model;
  TMemorySink sink;
  TIdMessageReader reader(model, &sink);
  return FeedReader(reader, sink, message, blockSize);
}

// The same through a reader that fills no TIdMessage.
inline TReadOutcome ReadResultOnly(std::string_view message, size_t blockSize = 0) {
  RegisterMessageEncoders();
  TMemorySink sink;
  TIdMessageReader reader(&sink);
  return FeedReader(reader, sink, message, blockSize);
}

// Lines joined with CR LF.
inline std::string CrLf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    // The last line gets its ending too: {"a", ""} gives "a\r\n\r\n".
    text += "\r\n";
  }
  return text;
}
