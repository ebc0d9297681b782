#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/IdMessage.h"
#include "reader/IdAddressListReader.h"
#include "reader/IdDateParser.h"
#include "reader/IdHeaderDecoder.h"

// Reading a received message: a push parser fed the message's bytes block
// by block, a block ending anywhere. It fills a TIdMessage (header lines,
// subject, addresses, date, parts) and keeps, in UTF-8, what a front end
// shows: header texts, the text parts converted from their charsets, the
// attachments' metadata and the defects met. Attachment bytes go to a sink
// as they are decoded and are never held whole, so memory does not grow
// with the size of attachments.
//
// Broken mail is read as far as it goes: every problem becomes a defect and
// reading goes on.

struct TIdReadText {
  std::string ContentType;  // lower-cased, "text/plain"
  std::string CharSet;      // lower-cased as written; "us-ascii" when absent
  std::string Text;         // UTF-8, every CR LF made LF
};

struct TIdReadAttachment {
  std::string Name;         // UTF-8, as announced (may hold anything)
  std::string ContentType;  // lower-cased
  uint64_t Size = 0;        // decoded bytes
  std::string ContentId;    // as written, without angle brackets; empty when none
};

struct TIdReadResult {
  std::string Subject;
  std::vector<TIdReadAddress> From;
  std::vector<TIdReadAddress> To;
  std::vector<TIdReadAddress> Cc;
  std::vector<TIdReadAddress> ReplyTo;
  std::string Date;  // RFC 3339, the message's own offset; empty when none
  bool HasMessageId = false;
  std::string MessageId;  // without angle brackets
  // The thread headers as written, unfolded; empty when absent.
  std::string InReplyTo;
  std::string References;
  std::vector<TIdReadText> Texts;
  std::vector<TIdReadAttachment> Attachments;
  TIdDefects Defects;
};

// Receives each attachment's decoded bytes. Calls come in order: Begin,
// any number of Writes, End, for one attachment after the other.
class TIdAttachmentSink {
 public:
  virtual ~TIdAttachmentSink() = default;
  virtual void BeginAttachment(const TIdReadAttachment& attachment) = 0;
  virtual void WriteAttachment(std::string_view bytes) = 0;
  // attachment.Size is final here.
  virtual void EndAttachment(const TIdReadAttachment& attachment) = 0;
};

// Names the charset that 8-bit text most likely is in ("big5", "gb18030"),
// or gives the empty text when it cannot tell.
using TIdCharsetGuesser = std::function<std::string(std::string_view bytes)>;

class TIdMessageReader {
 public:
  // message is cleared and filled; sink may be null (sizes are still
  // counted). Both must outlive the reader.
  explicit TIdMessageReader(TIdMessage& message, TIdAttachmentSink* sink = nullptr);
  // Only Result() is kept, for a front end that shows the message: no
  // TIdMessage is filled, which spares converting every text into this
  // system's code page.
  explicit TIdMessageReader(TIdAttachmentSink* sink = nullptr);
  ~TIdMessageReader();
  TIdMessageReader(const TIdMessageReader&) = delete;
  TIdMessageReader& operator=(const TIdMessageReader&) = delete;

  void Feed(std::string_view block);
  // End of input: closes what is open, recording what was left unclosed.
  // Feed and Finish do nothing after it.
  void Finish();

  const TIdReadResult& Result() const { return result_; }

  // Consulted for a text part with 8-bit bytes that are not UTF-8 and no
  // charset, and for one whose charset is unknown or does not fit its
  // bytes; its choice is recorded as a defect. Without one, such text is
  // read in this system's charset (unlabelled) or as labelled.
  void SetCharsetGuesser(TIdCharsetGuesser guesser) { guesser_ = std::move(guesser); }

  // Longest line kept whole; longer lines are passed on in pieces of this
  // length, cut at the same points whatever blocks they come in.
  static constexpr size_t kMaxLineLength = 64 * 1024;

 private:
  struct TEntity;

  void CutPendingLine();
  void EndLine(std::string_view content, std::string_view lineEnd);
  void ProcessLine(std::string_view content, std::string_view lineEnd, bool atLineStart);
  void NoteLineEnd(std::string_view lineEnd);
  bool MatchBoundary(std::string_view content);
  void CloseAtBoundary(size_t index, bool final);
  void HeaderLine(TEntity& entity, std::string_view content, std::string_view lineEnd,
                  bool atLineStart);
  void EndHeaders(TEntity& entity);
  void ReadTopHeaders(TEntity& entity);
  std::vector<TIdReadAddress> ReadAddresses(TEntity& entity, std::string_view name);
  void BodyLine(TEntity& entity, std::string_view content, std::string_view lineEnd);
  void LeafBytes(TEntity& entity, std::string_view decoded);
  void TextLine(TEntity& entity, std::string_view line);
  static std::string TextToUtf8(const TEntity& entity, std::string_view text);
  void BeginAttachment(TIdReadAttachment attachment);
  void AttachmentBytes(std::string_view bytes);
  void EndAttachment();
  void PushEntity(bool digestChild);
  void CloseTop(bool keepLineEnd);
  void CloseLeaf(TEntity& entity, bool keepLineEnd);
  void DecodeBatch(TEntity& entity);
  void AddTextPart(TEntity& entity, std::string text);
  void GuessMislabelled(std::string_view text, TIdReadText& read, bool known);
  void FillMessage(const TEntity& entity, const std::optional<TIdMailDate>& date);

  TIdMessage* message_;  // null when only the result is kept
  TIdAttachmentSink* sink_;
  TIdReadResult result_;
  std::vector<std::unique_ptr<TEntity>> stack_;
  std::string pending_;  // a line not yet ended
  bool atLineStart_ = true;
  bool inBoundaryLine_ = false;  // the line being read is a delimiter
  bool finished_ = false;
  bool sawCrLf_ = false;
  bool sawBareLf_ = false;
  std::string messageCharset_;  // for 8-bit header bytes that are not UTF-8
  // The attachment being written, and its decoded bytes not yet passed on.
  bool inAttachment_ = false;
  TIdReadAttachment attachment_;
  std::string attachmentBuffer_;
  TIdCharsetGuesser guesser_;
};
