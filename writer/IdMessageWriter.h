#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/StringList.h"
#include "writer/IdMessageTextStream.h"

class TIdMessage;
class TIdText;
class TIdAttachment;

// Lays a message out as the text of an Internet mail message: the header
// block, an empty line and the body, in the MIME layout the message's parts
// call for, every line into one TIdMessageTextStream. It knows no
// connection: the stream's sink may be a file, a literal or a socket, and
// the stream's dot rule is the sink's business (only SMTP's DATA needs it).
class TIdMessageWriter {
 public:
  // What a writer on a connection reports: status texts ("Encoding text",
  // "Encoding attachment") and the bracket of the body's work.
  struct TEvents {
    std::function<void(const std::string&)> Status;
    std::function<void()> BodyBegin;
    std::function<void()> BodyEnd;
  };

  explicit TIdMessageWriter(TIdMessageTextStream& text, TEvents events = {})
      : text_(text), events_(std::move(events)) {}

  // The header block, an empty line and, unless headersOnly, the body. With
  // the message's NoEncode: its RawHeaders, an empty line and its Body, as
  // they stand.
  void WriteMessage(TIdMessage& message, bool headersOnly = false);
  // The lines of the message's BuildHeaders.
  void WriteHeaderBlock(TIdMessage& message);
  // The body, inside BodyBegin and BodyEnd, flushed before BodyEnd (a
  // failure flushes what was produced before it, then passes on). Stores
  // the part defaults (transfer encoding, disposition, content type) into
  // the parts.
  void WriteBody(TIdMessage& message);
  // Every line of the message's Body.
  void WriteBodyLines(TIdMessage& message);
  // One text part: its header lines, an empty line, its text (quoted-
  // printable unless the part names another transfer encoding) and an empty
  // line. A defaulted content type names the header charset.
  void WriteTextPart(TIdText& part);

 private:
  void WriteTextLines(const TStringList& lines);
  void WriteAlternativeLayout(TIdMessage& message);
  void WritePlainLayout(TIdMessage& message);
  void WriteBodyText(TIdMessage& message);
  void WriteMixedLayout(TIdMessage& message);
  void WriteAttachmentHeader(TIdAttachment& attachment, const std::string& boundary);
  void WriteAttachment(TIdAttachment& attachment, bool mime, const std::string& boundary);
  void WriteQuotedPrintable(const TStringList& lines, bool toJis);
  void Status(const char* text);

  TIdMessageTextStream& text_;
  TEvents events_;
  std::string scratch_;
};

// Bytes a message text goes to its sink in, when no connection sets them.
inline constexpr int64_t kMessageTextBlockSize = 64 * 1024;

// The message's text written to stream as a file holds it: the same text
// the SMTP DATA path sends, without dot-stuffing, every line ending in CR
// LF, in blocks of kMessageTextBlockSize bytes.
void WriteMessageText(TIdMessage& message, TStream& stream);
