#include "writer/IdMessageClient.h"

#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdCoderHeader.h"
#include "message/IdMessage.h"
#include "platform/SysUtils.h"

namespace {

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format";
constexpr std::string_view kBoundary = "=_NextPart_2rfkhgynsadvnqw3nerasdf";
constexpr std::string_view kRelatedBoundary = "=_NextPart_2relrfksadvnqhgynw3nerasdf";
constexpr std::string_view kAlternativeDelimiter = "--=_NextPart_2altrfkhgynsadvnqw3nerasdf";
constexpr std::string_view kAlternativeClose = "--=_NextPart_2altrfkhgynsadvnqw3nerasdf--";
constexpr std::string_view kAlternativeHeader1 = "Content-Type: multipart/alternative; ";
constexpr std::string_view kAlternativeHeader2 =
    "        boundary=\"=_NextPart_2altrfkhgynsadvnqw3nerasdf\"";
constexpr std::string_view kParameterIndent = "        ";

// Quoted-printable text is encoded in batches of whole lines of about this
// many bytes: every line ends in CR LF, which ends any soft-broken line of
// the encoder, so a batch encodes exactly as its lines would one by one.
constexpr size_t kQuotedPrintableBatch = 32768;

std::string Delimiter(std::string_view boundary) {
  return "--" + std::string(boundary);
}

bool HasEightBitBytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 128) return true;
  }
  return false;
}

// A file name may hold any byte but CR and LF may not end the header line
// it stands in: each becomes a blank.
std::string WithoutLineBreaks(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

// The name as a quoted-string: backslash before double quote and backslash.
std::string Quoted(std::string_view name) {
  std::string result = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  result += '"';
  return result;
}

// RFC 2231 value: charset''bytes, every byte that is not an attribute-char
// as "%" and two hex digits.
std::string ExtendedValue(std::string_view bytes, const std::string& charset) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSpecials = "*'%()<>@,;:\\\"/[]?=";
  std::string result = charset + "''";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 32 && byte < 127 && kSpecials.find(c) == std::string_view::npos) {
      result += c;
    } else {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 15];
    }
  }
  return result;
}

struct TNameParameters {
  std::string name;      // after "name="
  std::string filename;  // "filename=..." or "filename*=..."
};

// A plain ASCII name goes out quoted. The charset of bytes of 128 and more
// cannot be told from the bytes, so such a name is announced in the header
// charset: as an encoded word for readers that look at "name", and as an
// RFC 2231 value for those that look at "filename".
TNameParameters NameParameters(std::string_view attachmentName) {
  const std::string name = WithoutLineBreaks(ExtractFileNamePart(attachmentName));
  if (!HasEightBitBytes(name)) {
    const std::string quoted = Quoted(name);
    return {quoted, std::string("filename=").append(quoted)};
  }
  THeaderSettings settings = DefaultHeaderCharset();
  settings.HeaderEncoding = 'B';
  // A word holding a quote or backslash is encoded too, so none is left in
  // the plain text between the quotes.
  static const TByteSet kQuoteSpecials = MakeByteSet("\"\\");
  const std::string bytes =
      settings.TransferHeader == iso2022jp ? ShiftJisToJis(name) : std::string(name);
  std::string encoded = "\"";
  encoded.append(EncodeHeaderText(name, kQuoteSpecials, settings)).append("\"");
  return {std::move(encoded),
          std::string("filename*=").append(ExtendedValue(bytes, settings.CharSet))};
}

template <class TPart, class TVisit>
void ForEachPart(TIdMessage& message, TVisit&& visit) {
  TIdMessageParts& parts = message.Parts();
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* part = dynamic_cast<TPart*>(&parts[i])) visit(*part);
  }
}

}  // namespace

void TIdMessageClient::WriteTextLines(const TStringList& lines) {
  for (const std::string& line : lines) MessageText().WriteLine(line);
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  WithMessageText([&] {
    if (message.NoEncode()) {
      WriteTextLines(message.RawHeaders());
      MessageText().WriteLine("");
      if (!headersOnly) WriteTextLines(message.Body());
      return;
    }
    WriteHeaderBlock(message);
    MessageText().WriteLine("");
    if (!headersOnly) WriteBody(message);
  });
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  const std::unique_ptr<TIdHeaderList> headers = message.BuildHeaders();
  WithMessageText([&] { WriteTextLines(*headers); });
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) {
  WithMessageText([&] { WriteTextLines(message.Body()); });
}

void TIdMessageClient::WriteBody(TIdMessage& message) {
  WithMessageText([&] {
    StartWork(wmWrite, 0);
    try {
      const TIdMessageParts& parts = message.Parts();
      if (parts.AttachmentCount() > 0) {
        WriteMixedLayout(message);
      } else if (parts.TextPartCount() >= 2) {
        WriteAlternativeLayout(message);
      } else {
        WritePlainLayout(message);
      }
      // Inside the bracket, so the work events count the whole body.
      MessageText().Flush();
    } catch (...) {
      MessageText().FlushAfterFailure();
      FinishWork(wmWrite);
      throw;
    }
    FinishWork(wmWrite);
  });
}

// No attachments, two or more text parts.
void TIdMessageClient::WriteAlternativeLayout(TIdMessage& message) {
  TIdMessageTextStream& text = MessageText();
  text.WriteLine(kPreamble);
  text.WriteLine("");
  ForEachPart<TIdText>(message, [&](TIdText& part) {
    text.WriteLine(Delimiter(kBoundary));
    ReportStatus(hsStatusText, {"Encoding text"});
    WriteTextPart(part);
  });
  text.WriteLine(Delimiter(kBoundary) + "--");
}

// No attachments, at most one text part: the message's Body stands for the
// text.
void TIdMessageClient::WritePlainLayout(TIdMessage& message) {
  ReportStatus(hsStatusText, {"Encoding text"});
  if (DefaultHeaderCharset().TransferHeader == iso2022jp) {
    for (const std::string& line : message.Body()) MessageText().WriteLine(ShiftJisToJis(line));
  } else {
    WriteBodyLines(message);
  }
}

// Attachments, with the text before them. Under meUU there is no MIME
// structure: the Body, then each attachment's encoded block.
void TIdMessageClient::WriteMixedLayout(TIdMessage& message) {
  TIdMessageTextStream& text = MessageText();
  const bool mime = message.Encoding() == meMIME;
  const TIdMessageParts& parts = message.Parts();
  std::string boundary;
  if (mime) {
    text.WriteLine(kPreamble);
    text.WriteLine("");
    boundary = parts.RelatedPartCount() > 0 ? kRelatedBoundary : kBoundary;
    text.WriteLine(Delimiter(boundary));
    if (parts.TextPartCount() >= 2) {
      text.WriteLine(kAlternativeHeader1);
      text.WriteLine(kAlternativeHeader2);
      text.WriteLine("");
      ForEachPart<TIdText>(message, [&](TIdText& part) {
        text.WriteLine(kAlternativeDelimiter);
        ReportStatus(hsStatusText, {"Encoding text"});
        WriteTextPart(part);
        text.WriteLine("");
      });
      text.WriteLine(kAlternativeClose);
    } else {
      text.WriteLine("Content-Type: text/plain");
      text.WriteLine("Content-Transfer-Encoding: 7bit");
      text.WriteLine("");
      WriteBodyLines(message);
    }
  } else {
    WriteBodyLines(message);
    text.WriteLine("");
  }
  ForEachPart<TIdAttachment>(message,
                             [&](TIdAttachment& part) { WriteAttachment(part, mime, boundary); });
  if (mime) text.WriteLine(Delimiter(boundary) + "--");
}

void TIdMessageClient::WriteAttachment(TIdAttachment& attachment, bool mime,
                                       const std::string& boundary) {
  ReportStatus(hsStatusText, {"Encoding attachment"});
  if (mime) WriteAttachmentHeader(attachment, boundary);
  // The encoder's lines take the same road as every other line, so the dot
  // rule and the blocks apply to them too.
  attachment.WriteEncodedContent(MessageText());
  MessageText().WriteLine("");
}

void TIdMessageClient::WriteAttachmentHeader(TIdAttachment& attachment,
                                             const std::string& boundary) {
  if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
  if (attachment.ContentDisposition().empty()) attachment.SetContentDisposition("attachment");
  if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
    attachment.SetContentType("application/octet-stream");
  }
  const TNameParameters name = NameParameters(attachment.AttachmentName());
  TIdMessageTextStream& text = MessageText();
  text.WriteLine("");
  text.WriteLine(Delimiter(boundary));
  text.WriteLine("Content-Type: " + attachment.ContentType() + ";");
  text.WriteLine(std::string(kParameterIndent) + "name=" + name.name);
  text.WriteLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
  text.WriteLine("Content-Disposition: " + attachment.ContentDisposition() + ";");
  text.WriteLine(std::string(kParameterIndent) + name.filename);
  WriteTextLines(attachment.ExtraHeaders());
  text.WriteLine("");
}

void TIdMessageClient::WriteTextPart(TIdText& part) {
  WithMessageText([&] {
    const THeaderSettings settings = DefaultHeaderCharset();
    // Without the charset a reader takes the text for US-ASCII and shows
    // 8-bit text garbled.
    if (part.ContentType().empty()) {
      part.SetContentType("text/plain; charset=\"" + settings.CharSet + "\"");
    }
    if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
    TIdMessageTextStream& text = MessageText();
    text.WriteLine("Content-Type: " + part.ContentType());
    text.WriteLine("Content-Transfer-Encoding: " + part.ContentTransfer());
    WriteTextLines(part.ExtraHeaders());
    text.WriteLine("");
    if (SameText(part.ContentTransfer(), "quoted-printable")) {
      WriteQuotedPrintable(part.Body(), settings.TransferHeader == iso2022jp);
    } else {
      WriteTextLines(part.Body());
    }
    text.WriteLine("");
  });
}

// Each line with its CR LF, quoted-printable. Shift_JIS text is converted to
// ISO-2022-JP first, the charset its part is labelled with; converted after
// encoding, the escaped bytes would pass the conversion unchanged.
void TIdMessageClient::WriteQuotedPrintable(const TStringList& lines, bool toJis) {
  TIdEncoderQuotedPrintable encoder;
  scratch_.clear();
  for (const std::string& line : lines) {
    scratch_ += toJis ? ShiftJisToJis(line) : line;
    scratch_ += "\r\n";
    if (scratch_.size() >= kQuotedPrintableBatch) {
      MessageText().WriteText(encoder.EncodeText(scratch_));
      scratch_.clear();
    }
  }
  if (!scratch_.empty()) MessageText().WriteText(encoder.EncodeText(scratch_));
  scratch_.clear();
}
