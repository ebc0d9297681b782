#include "writer/IdMessageWriter.h"

#include <algorithm>
#include <vector>

#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdCoderHeader.h"
#include "message/IdMessage.h"
#include "platform/CodePage.h"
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

constexpr size_t kMaxLineLength = 78;

// RFC 2231 value text of one character: each byte that is not an
// attribute-char as "%" and two hex digits.
void AppendExtendedBytes(std::string& result, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSpecials = "*'%()<>@,;:\\\"/[]?=";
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
}

// The value as pieces that a line may end between: whole characters of the
// process code page (whole bytes for ISO-2022-JP text), percent-encoded, or
// quoted-string text with its backslash escapes.
std::vector<std::string> ValuePieces(std::string_view bytes, bool extended, bool jisBytes,
                                     TCodePage codePage) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = jisBytes ? 1 : std::max<size_t>(CharLength(bytes, i, codePage), 1);
    std::string piece;
    if (extended) {
      AppendExtendedBytes(piece, bytes.substr(i, length));
    } else {
      for (const char c : bytes.substr(i, length)) {
        if (c == '"' || c == '\\') piece += '\\';
        piece += c;
      }
    }
    pieces.push_back(std::move(piece));
    i += length;
  }
  return pieces;
}

// The lines of one parameter below a part header line: indent, attribute,
// "=" and the value on one line where it fits in 78 columns, else RFC 2231
// continuations (attribute*0, attribute*1, ... section 3), each line but the
// last ending in ";". An extended value (charset given) is percent-encoded
// and named "attribute*" or "attribute*N*"; any other goes quoted.
std::vector<std::string> ParameterLines(const std::string& attribute, std::string_view bytes,
                                        const std::string* charset, bool jisBytes,
                                        TCodePage codePage = ProcessCodePage()) {
  const bool extended = charset != nullptr;
  const std::vector<std::string> pieces = ValuePieces(bytes, extended, jisBytes, codePage);
  const std::string start = extended ? *charset + "''" : "\"";
  const std::string end = extended ? "" : "\"";
  std::string whole = std::string(kParameterIndent) + attribute + (extended ? "*=" : "=") + start;
  for (const std::string& piece : pieces) whole += piece;
  whole += end;
  if (whole.size() <= kMaxLineLength) return {whole};

  std::vector<std::string> lines;
  size_t next = 0;
  while (next < pieces.size() || lines.empty()) {
    std::string line = std::string(kParameterIndent) + attribute + "*" +
                       std::to_string(lines.size()) + (extended ? "*=" : "=");
    if (lines.empty() || !extended) line += start;
    // Room for the closing quote and the ";" that ends every line but the
    // last; at least one piece per line.
    const size_t room = kMaxLineLength - end.size() - 1;
    for (bool first = true; next < pieces.size(); first = false, ++next) {
      if (!first && line.size() + pieces[next].size() > room) break;
      line += pieces[next];
    }
    line += end;
    lines.push_back(std::move(line));
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) lines[i] += ';';
  return lines;
}

// The "name" parameter of an 8-bit name: encoded words in quotes, their
// joins as folds. Where the first word does not fit after "name=", the
// value starts on the next line.
std::vector<std::string> EncodedNameLines(const std::string& encodedWords) {
  std::vector<std::string> lines;
  std::string quoted = "\"" + encodedWords + "\"";
  size_t start = 0;
  for (size_t end; (end = quoted.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(quoted.substr(start, end - start));
  }
  lines.push_back(quoted.substr(start));
  const std::string first = std::string(kParameterIndent) + "name=";
  if (first.size() + lines.front().size() <= kMaxLineLength) {
    lines.front() = first + lines.front();
  } else {
    lines.front() = "\t" + lines.front();
    lines.insert(lines.begin(), first);
  }
  return lines;
}

struct TNameParameters {
  std::vector<std::string> name;      // the lines of "name=..."
  std::vector<std::string> filename;  // the lines of "filename=..." or "filename*=..."
};

// A plain ASCII name goes out quoted. The charset of bytes of 128 and more
// cannot be told from the bytes, so such a name is announced in the header
// charset: as an encoded word for readers that look at "name", and as an
// RFC 2231 value for those that look at "filename". So is a name that a
// reader would take for encoded words. A name kept in UTF-8 is announced in
// UTF-8.
TNameParameters NameParameters(const TIdAttachment& attachment) {
  const bool utf8 = attachment.AttachmentNameCodePage() == TCodePage::cpUtf8 &&
                    ProcessCodePage() != TCodePage::cpUtf8;
  const std::string name = WithoutLineBreaks(
      utf8 ? attachment.AttachmentName() : ExtractFileNamePart(attachment.AttachmentName()));
  if (!HasEightBitBytes(name) && !LooksLikeEncodedWord(name)) {
    return {ParameterLines("name", name, nullptr, false),
            ParameterLines("filename", name, nullptr, false)};
  }
  THeaderSettings settings = utf8 ? Utf8HeaderSettings() : DefaultHeaderCharset();
  settings.HeaderEncoding = 'B';
  // A word holding a quote or backslash is encoded too, so none is left in
  // the plain text between the quotes.
  static const TByteSet kQuoteSpecials = MakeByteSet("\"\\");
  const bool jis = settings.TransferHeader == iso2022jp;
  const std::string bytes = jis ? ShiftJisToJis(name) : std::string(name);
  const std::string charset = CharsetOfText(bytes, settings.CharSet);
  return {EncodedNameLines(EncodeHeaderText(name, kQuoteSpecials, settings)),
          ParameterLines("filename", bytes, &charset, jis, settings.TextCodePageOrProcess())};
}

// The charset of a text part's lines: the header charset, or the Windows
// code page that extends it where the text holds a character beyond it.
std::string CharsetOfLines(const TStringList& lines, const std::string& charset) {
  if (CharsetOfText("\x80", charset) == charset) return charset;  // nothing extends it
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\n");
  return CharsetOfText(text, charset);
}

template <class TPart, class TVisit>
void ForEachPart(TIdMessage& message, TVisit&& visit) {
  TIdMessageParts& parts = message.Parts();
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* part = dynamic_cast<TPart*>(&parts[i])) visit(*part);
  }
}

}  // namespace

void TIdMessageWriter::WriteTextLines(const TStringList& lines) {
  for (const std::string& line : lines) text_.WriteLine(line);
}

void TIdMessageWriter::WriteMessage(TIdMessage& message, bool headersOnly) {
  if (message.NoEncode()) {
    WriteTextLines(message.RawHeaders());
    text_.WriteLine("");
    if (!headersOnly) WriteTextLines(message.Body());
    return;
  }
  WriteHeaderBlock(message);
  text_.WriteLine("");
  if (!headersOnly) WriteBody(message);
}

void TIdMessageWriter::WriteHeaderBlock(TIdMessage& message) {
  const std::unique_ptr<TIdHeaderList> headers = message.BuildHeaders();
  WriteTextLines(*headers);
}

void TIdMessageWriter::WriteBodyLines(TIdMessage& message) {
  WriteTextLines(message.Body());
}

void TIdMessageWriter::WriteBody(TIdMessage& message) {
  if (events_.BodyBegin) events_.BodyBegin();
  try {
    const TIdMessageParts& parts = message.Parts();
    if (parts.AttachmentCount() > 0) {
      WriteMixedLayout(message);
    } else if (parts.TextPartCount() >= 2) {
      WriteAlternativeLayout(message);
    } else {
      WritePlainLayout(message);
    }
    // Inside the bracket, so that its work events count all of the body.
    text_.Flush();
  } catch (...) {
    text_.FlushAfterFailure();
    if (events_.BodyEnd) events_.BodyEnd();
    throw;
  }
  if (events_.BodyEnd) events_.BodyEnd();
}

// No attachments, two or more text parts.
void TIdMessageWriter::WriteAlternativeLayout(TIdMessage& message) {
  TIdMessageTextStream& text = text_;
  text.WriteLine(kPreamble);
  text.WriteLine("");
  ForEachPart<TIdText>(message, [&](TIdText& part) {
    text.WriteLine(Delimiter(kBoundary));
    Status("Encoding text");
    WriteTextPart(part);
  });
  text.WriteLine(Delimiter(kBoundary) + "--");
}

// No attachments, at most one text part: the message's Body stands for the
// text.
void TIdMessageWriter::WritePlainLayout(TIdMessage& message) {
  Status("Encoding text");
  WriteBodyText(message);
}

// The Body as the text it is labelled: Shift_JIS text converted to
// ISO-2022-JP where that is the header charset.
void TIdMessageWriter::WriteBodyText(TIdMessage& message) {
  if (DefaultHeaderCharset().TransferHeader == iso2022jp) {
    for (const std::string& line : message.Body()) text_.WriteLine(ShiftJisToJis(line));
  } else {
    WriteBodyLines(message);
  }
}

// Attachments, with the text before them. Under meUU there is no MIME
// structure: the Body, then each attachment's encoded block.
void TIdMessageWriter::WriteMixedLayout(TIdMessage& message) {
  TIdMessageTextStream& text = text_;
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
        Status("Encoding text");
        WriteTextPart(part);
        text.WriteLine("");
      });
      text.WriteLine(kAlternativeClose);
    } else {
      // ASCII text goes unlabelled as it always did; 8-bit text needs its
      // charset, or no reader could decode it.
      const TIdMessage::TBodyTextLabel label = message.BodyTextLabel();
      if (label.CharSet.empty()) {
        text.WriteLine("Content-Type: text/plain");
        text.WriteLine("Content-Transfer-Encoding: 7bit");
        text.WriteLine("");
        WriteBodyLines(message);
      } else {
        text.WriteLine("Content-Type: text/plain; charset=\"" + label.CharSet + "\"");
        text.WriteLine("Content-Transfer-Encoding: " + label.Transfer);
        text.WriteLine("");
        WriteBodyText(message);
      }
    }
  } else {
    WriteBodyLines(message);
    text.WriteLine("");
  }
  ForEachPart<TIdAttachment>(message,
                             [&](TIdAttachment& part) { WriteAttachment(part, mime, boundary); });
  if (mime) text.WriteLine(Delimiter(boundary) + "--");
}

void TIdMessageWriter::WriteAttachment(TIdAttachment& attachment, bool mime,
                                       const std::string& boundary) {
  Status("Encoding attachment");
  if (mime) WriteAttachmentHeader(attachment, boundary);
  // The encoder's lines take the same road as every other line, so the dot
  // rule and the blocks apply to them too.
  attachment.WriteEncodedContent(text_);
  text_.WriteLine("");
}

void TIdMessageWriter::WriteAttachmentHeader(TIdAttachment& attachment,
                                             const std::string& boundary) {
  // The content is encoded by the message's attachment encoder whatever the
  // part names, so the header names that encoder's form: a "7bit" label over
  // Base64 lines would hand readers the Base64 text as the file.
  const std::string& encoder = attachment.Collection().AttachmentEncoding();
  if (SameText(encoder, "MIME")) {
    attachment.SetContentTransfer("base64");
  } else if (attachment.ContentTransfer().empty()) {
    attachment.SetContentTransfer(SameText(encoder, "XXE") ? "x-xxencode" : "x-uuencode");
  }
  if (attachment.ContentDisposition().empty()) attachment.SetContentDisposition("attachment");
  if (attachment.ContentType().empty()) attachment.SetContentType("application/octet-stream");
  const TNameParameters name = NameParameters(attachment);
  TIdMessageTextStream& text = text_;
  text.WriteLine("");
  text.WriteLine(Delimiter(boundary));
  text.WriteLine("Content-Type: " + attachment.ContentType() + ";");
  for (const std::string& line : name.name) text.WriteLine(line);
  text.WriteLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
  text.WriteLine("Content-Disposition: " + attachment.ContentDisposition() + ";");
  for (const std::string& line : name.filename) text.WriteLine(line);
  WriteTextLines(attachment.ExtraHeaders());
  text.WriteLine("");
}

void TIdMessageWriter::WriteTextPart(TIdText& part) {
  const THeaderSettings settings = DefaultHeaderCharset();
  // Without the charset a reader takes the text for US-ASCII and shows
  // 8-bit text garbled.
  if (part.ContentType().empty()) {
    const std::string charset = settings.TransferHeader == iso2022jp
                                    ? settings.CharSet
                                    : CharsetOfLines(part.Body(), settings.CharSet);
    part.SetContentType("text/plain; charset=\"" + charset + "\"");
  }
  if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
  TIdMessageTextStream& text = text_;
  text.WriteLine("Content-Type: " + part.ContentType());
  text.WriteLine("Content-Transfer-Encoding: " + part.ContentTransfer());
  WriteTextLines(part.ExtraHeaders());
  text.WriteLine("");
  if (SameText(part.ContentTransfer(), "quoted-printable")) {
    // A part labelled UTF-8 holds UTF-8, not Shift_JIS.
    const bool jis = settings.TransferHeader == iso2022jp &&
                     UpperCase(part.ContentType()).find("CHARSET=\"UTF-8\"") == std::string::npos;
    WriteQuotedPrintable(part.Body(), jis);
  } else {
    WriteTextLines(part.Body());
  }
  text.WriteLine("");
}

// Each line with its CR LF, quoted-printable. Shift_JIS text is converted to
// ISO-2022-JP first, the charset its part is labelled with; converted after
// encoding, the escaped bytes would pass the conversion unchanged.
void TIdMessageWriter::WriteQuotedPrintable(const TStringList& lines, bool toJis) {
  TIdEncoderQuotedPrintable encoder;
  scratch_.clear();
  for (const std::string& line : lines) {
    if (toJis) {
      scratch_ += ShiftJisToJis(line);
    } else {
      scratch_ += line;
    }
    scratch_ += "\r\n";
    if (scratch_.size() >= kQuotedPrintableBatch) {
      text_.WriteText(encoder.EncodeText(scratch_));
      scratch_.clear();
    }
  }
  if (!scratch_.empty()) text_.WriteText(encoder.EncodeText(scratch_));
  scratch_.clear();
}

void TIdMessageWriter::Status(const char* text) {
  if (events_.Status) events_.Status(text);
}

void WriteMessageText(TIdMessage& message, TStream& stream) {
  TIdMessageTextStream text(stream, kMessageTextBlockSize, TIdDotRule::drNone);
  TIdMessageWriter(text).WriteMessage(message);
  text.Flush();
}
