#include "reader/IdMessageReader.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "coders/IdDecoder.h"
#include "coders/IdDecoderCodedBody.h"
#include "coders/IdDecoderMIME.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "coders/IdDecoderUUE.h"
#include "coders/IdDecoderXXE.h"
#include "platform/CodePageConversion.h"
#include "reader/IdCharsetDecoder.h"
#include "reader/IdDateParser.h"
#include "reader/IdHeaderDecoder.h"

namespace {

// Bounds that keep memory independent of what the input holds.
constexpr size_t kMaxHeaderBytes = 256 * 1024;  // one entity's header block
constexpr size_t kMaxPreambleBytes = 64 * 1024;  // kept in case no boundary shows
constexpr size_t kDecodeBatch = 64 * 1024;
constexpr size_t kSinkBatch = 64 * 1024;
// The most entries the stack can reach. Beyond it, a multipart or embedded message is read as a
// leaf instead of opening another level.
constexpr size_t kMaxDepth = 100;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return TrimRight(text);
}

// Where the colon of a header line "Name: value" is; 0 when the line is no
// header. The name is printable ASCII without blanks, which may only stand
// between it and the colon ("Subject :").
size_t HeaderNameLength(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  const std::string_view name = TrimRight(line.substr(0, colon));
  if (name.empty()) return 0;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return 0;
  }
  return colon;
}

bool HasHighBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool IsUuencoding(const std::string& encoding) {
  return encoding == "x-uuencode" || encoding == "x-uue" || encoding == "uuencode" ||
         encoding == "uue";
}

bool IsXxencoding(const std::string& encoding) {
  return encoding == "x-xxencode" || encoding == "xxencode";
}

// The decoder of a transfer encoding; null for the identity encodings and
// for those not known.
std::unique_ptr<TIdDecoder> TransferDecoder(const std::string& encoding) {
  if (encoding == "base64") return std::make_unique<TIdDecoderMIME>();
  if (encoding == "quoted-printable") return std::make_unique<TIdDecoderQuotedPrintable>();
  if (IsUuencoding(encoding)) {
    return std::make_unique<TIdDecoderCodedBody>(std::make_unique<TIdDecoderUUE>());
  }
  if (IsXxencoding(encoding)) {
    return std::make_unique<TIdDecoderCodedBody>(std::make_unique<TIdDecoderXXE>());
  }
  return nullptr;
}

// Whether converting source left a U+FFFD that source did not hold itself:
// bytes that do not fit the charset they were read in.
bool HasReplacement(std::string_view converted, std::string_view source) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  return converted.find(kReplacement) != std::string_view::npos &&
         source.find(kReplacement) == std::string_view::npos;
}

bool IsIdentityEncoding(const std::string& encoding) {
  return encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
}

// UTF-8 text as lines of the process code page, for the message model.
TStringList CodePageLines(std::string_view utf8) {
  TStringList lines;
  const std::string text = Utf8ToCodePage(utf8);
  size_t start = 0;
  // A final line feed ends the last line and does not start another: "a\nb\n" gives two lines.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.Add(text.substr(start));
      break;
    }
    lines.Add(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TDateTime LocalDateTime(const TIdMailDate& date) {
  std::tm fields{};
  fields.tm_year = date.Year - 1900;
  fields.tm_mon = date.Month - 1;
  fields.tm_mday = date.Day;
  fields.tm_hour = date.Hour;
  fields.tm_min = date.Minute;
  fields.tm_sec = date.Second;
  // timegm reads the fields as UTC, so the message's own offset is taken off to get the true
  // instant: 09:05 at +480 minutes is 01:05 UTC.
  const std::time_t utc = timegm(&fields) - static_cast<std::time_t>(date.OffsetMinutes) * 60;
  const TDateTime asWritten =
      EncodeDateTime(date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second);
  // TDateTime counts in days, hence the division by 1440 minutes; 480 minutes is a third of a day.
  // The local offset is asked for at the message's instant, not for now, because daylight saving
  // may differ.
  return asWritten - date.OffsetMinutes / (24.0 * 60.0) + LocalUtcOffsetAt(utc);
}

// Which of the two alphabets the first line of a block after "begin" is
// written in: only xxencoding uses lower-case letters, only uuencoding
// punctuation other than "+" and "-"; for a line that could be either, the
// one whose length character announces the bytes the line holds.
bool LooksXxencoded(std::string_view line) {
  static constexpr std::string_view kXxAlphabet =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  line = TrimRight(line);
  if (line.empty()) return false;
  if (std::any_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return true;
  }
  if (line.find_first_not_of(kXxAlphabet) != std::string_view::npos) return false;
  // Three bytes become four characters, rounded up to a whole group: 45 bytes take 60.
  const auto groupsFor = [](size_t bytes) { return (bytes + 2) / 3 * 4; };
  const size_t uuBytes = static_cast<size_t>((line[0] - 0x20) & 0x3F);
  const size_t xxBytes = kXxAlphabet.find(line[0]);
  // A line of 33 characters starting with "M" shows the choice: as uuencoding "M" announces 45
  // bytes and 60 characters, as xxencoding 24 bytes and 32 characters. Only the second fits the 32
  // that follow, so it is xxencoded. When both or neither fit, uuencoding is assumed.
  return groupsFor(uuBytes) != line.size() - 1 && groupsFor(xxBytes) == line.size() - 1;
}

}  // namespace

// One open entity of the message. It starts as ekHeaders, and EndHeaders gives it its final kind;
// the multipart and leaf fields below have a use only for their kinds.
struct TIdMessageReader::TEntity {
  enum TKind { ekHeaders, ekMultipart, ekMessage, ekText, ekAttachment };
  TKind Kind = ekHeaders;
  bool Top = false;          // the message itself
  bool DigestChild = false;  // default type message/rfc822
  // Headers, unfolded, in order.
  std::vector<std::pair<std::string, std::string>> Headers;
  // Counts header content without line ends, against kMaxHeaderBytes.
  size_t HeaderBytes = 0;
  TIdParameterHeader ContentType;
  TIdParameterHeader Disposition;
  std::string TransferEncoding;
  // Multipart.
  std::string Delimiter;  // "--" + boundary
  bool SawBoundary = false;
  bool Closed = false;  // final boundary seen: the rest is epilogue
  int PartCount = 0;
  // Lines ahead of the first boundary. They are dropped once a boundary shows, and become a text
  // part if none ever does.
  std::string Preamble;
  // Leaf.
  std::unique_ptr<TIdDecoder> Decoder;
  std::string PendingLineEnd;  // belongs to the next line, or to a boundary
  std::string Batch;           // encoded bytes waiting for the decoder
  std::string Decoded;
  // Text leaf: the decoded line not yet ended, the text so far, and an
  // open uu/xx block.
  std::string TextLine;
  std::string Text;
  bool InCodedBlock = false;
  bool CodedBlockStarted = false;
  // Null until the first line after "begin" has shown which alphabet the block uses.
  std::unique_ptr<TIdDecoder> BlockDecoder;

  // Gives the first header of that name, which must be passed in lower case. An absent header and
  // an empty one look the same here; HasHeader tells them apart.
  std::string Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
      if (AsciiLower(key) == name) return value;
    }
    return {};
  }
  bool HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& header) { return AsciiLower(header.first) == name; });
  }
};

TIdMessageReader::TIdMessageReader(TIdMessage& message, TIdAttachmentSink* sink)
    : TIdMessageReader(sink) {
  message_ = &message;
  message_->ClearMessage();
}

TIdMessageReader::TIdMessageReader(TIdAttachmentSink* sink) : message_(nullptr), sink_(sink) {
  auto top = std::make_unique<TEntity>();
  top->Top = true;
  stack_.push_back(std::move(top));
}

TIdMessageReader::~TIdMessageReader() = default;

void TIdMessageReader::Feed(std::string_view block) {
  if (finished_) return;
  while (!block.empty()) {
    const size_t newline = block.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(block);
      CutPendingLine();
      return;
    }
    std::string_view line = block.substr(0, newline + 1);
    block.remove_prefix(newline + 1);
    if (!pending_.empty()) {
      pending_.append(line);
      line = pending_;
    }
    const size_t endLength = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
    EndLine(line.substr(0, line.size() - endLength), line.substr(line.size() - endLength));
    pending_.clear();
  }
}

// A line longer than kMaxLineLength goes on in pieces of exactly that
// length, the last piece with the line end. The cut points depend on the
// line alone, never on the blocks it came in: a piece is passed on only
// once more of the line is known to follow it (a CR at the end of what has
// come may still belong to the line end).
void TIdMessageReader::CutPendingLine() {
  // The pieces are taken where they stand and dropped together: a large
  // block without a line end costs one move, not one per piece.
  size_t cut = 0;
  while (pending_.size() - cut > kMaxLineLength + 1 ||
         (pending_.size() - cut == kMaxLineLength + 1 && pending_.back() != '\r')) {
    ProcessLine(std::string_view(pending_).substr(cut, kMaxLineLength), {}, atLineStart_);
    atLineStart_ = false;
    cut += kMaxLineLength;
  }
  if (cut != 0) pending_.erase(0, cut);
}

void TIdMessageReader::EndLine(std::string_view content, std::string_view lineEnd) {
  while (content.size() > kMaxLineLength) {
    ProcessLine(content.substr(0, kMaxLineLength), {}, atLineStart_);
    atLineStart_ = false;
    content.remove_prefix(kMaxLineLength);
  }
  ProcessLine(content, lineEnd, atLineStart_);
  atLineStart_ = true;
}

void TIdMessageReader::Finish() {
  if (finished_) return;
  if (!pending_.empty()) {
    const std::string last = std::move(pending_);
    pending_.clear();
    EndLine(last, {});
  }
  finished_ = true;
  // An open multipart with something above it was cut inside a part.
  for (size_t index = 0; index + 1 < stack_.size(); ++index) {
    if (stack_[index]->Kind == TEntity::ekMultipart && !stack_[index]->Closed) {
      AddDefect(result_.Defects, "input ends inside a part");
      break;
    }
  }
  while (!stack_.empty()) CloseTop(true);
}

void TIdMessageReader::NoteLineEnd(std::string_view lineEnd) {
  if (lineEnd.empty()) return;
  // Picks the flag for this kind of line end. Only the first sight of each kind goes further, so
  // later lines cost no search of the defect list.
  bool& seen = lineEnd.size() == 2 ? sawCrLf_ : sawBareLf_;
  if (seen) return;
  seen = true;
  if (sawCrLf_ && sawBareLf_) AddDefect(result_.Defects, "mixed CR LF and LF line ends");
}

void TIdMessageReader::ProcessLine(std::string_view content, std::string_view lineEnd,
                                   bool atLineStart) {
  NoteLineEnd(lineEnd);
  if (atLineStart) {
    inBoundaryLine_ = content.size() >= 2 && content[0] == '-' && content[1] == '-' &&
                      MatchBoundary(content);
  }
  // The rest of a delimiter line cut in pieces is junk after the boundary.
  if (inBoundaryLine_) return;
  TEntity& entity = *stack_.back();
  switch (entity.Kind) {
    case TEntity::ekHeaders:
      if (atLineStart && content.empty()) {
        EndHeaders(entity);
      } else {
        HeaderLine(entity, content, lineEnd, atLineStart);
      }
      break;
    case TEntity::ekMultipart:
      if (!entity.SawBoundary && entity.Preamble.size() < kMaxPreambleBytes) {
        entity.Preamble.append(content);
        entity.Preamble.append(lineEnd);
      }
      break;
    case TEntity::ekMessage:  // its body is the entity above it
      break;
    case TEntity::ekText:
    case TEntity::ekAttachment:
      BodyLine(entity, content, lineEnd);
      break;
  }
}

// A delimiter line of any open multipart, the innermost first: the
// boundary, "--" for the last one, and blanks. Real mail also has other
// junk after the boundary ("--b-->"); such a line is a delimiter too, with
// a defect, unless it is exactly the delimiter of another open multipart.
// The parts inside the matching multipart are closed; a multipart closed
// this way without its final boundary is a defect.
bool TIdMessageReader::MatchBoundary(std::string_view content) {
  const std::string_view line = TrimRight(content);
  for (const bool strict : {true, false}) {
    for (size_t index = stack_.size(); index-- > 0;) {
      TEntity& multipart = *stack_[index];
      if (multipart.Kind != TEntity::ekMultipart || multipart.Closed) continue;
      const std::string& delimiter = multipart.Delimiter;
      if (line.size() < delimiter.size() || line.compare(0, delimiter.size(), delimiter) != 0) {
        continue;
      }
      std::string_view rest = line.substr(delimiter.size());
      const bool final = rest.substr(0, 2) == "--";
      if (final) rest.remove_prefix(2);
      if (!rest.empty()) {
        // Junk right after the boundary (not after "--" or a blank) may be
        // part of a longer boundary: only a close line may carry it.
        if (strict || (!final && !IsBlank(rest.front()))) continue;
        AddDefect(result_.Defects, "junk after a boundary");
      }
      CloseAtBoundary(index, final);
      return true;
    }
  }
  return false;
}

void TIdMessageReader::CloseAtBoundary(size_t index, bool final) {
  TEntity& multipart = *stack_[index];
  while (stack_.size() > index + 1) CloseTop(false);
  multipart.SawBoundary = true;
  multipart.Preamble.clear();
  if (final) {
    if (multipart.PartCount == 0) AddDefect(result_.Defects, "multipart with no body part");
    multipart.Closed = true;
    return;
  }
  ++multipart.PartCount;
  PushEntity(multipart.ContentType.Value == "multipart/digest");
}

void TIdMessageReader::PushEntity(bool digestChild) {
  auto entity = std::make_unique<TEntity>();
  entity->DigestChild = digestChild;
  stack_.push_back(std::move(entity));
}

void TIdMessageReader::HeaderLine(TEntity& entity, std::string_view content,
                                  std::string_view lineEnd, bool atLineStart) {
  const bool continuation = !atLineStart || (!content.empty() && IsBlank(content.front()));
  const size_t nameLength = continuation ? 0 : HeaderNameLength(content);
  if (!continuation && nameLength == 0) {
    // The mbox separator some stores keep ahead of a message is no header.
    if (entity.Top && entity.Headers.empty() && content.substr(0, 5) == "From ") return;
    // Neither a header nor a continuation: the header block ended without
    // its empty line, and this line is the first of the body.
    AddDefect(result_.Defects, "header line without a colon ends the headers");
    EndHeaders(entity);
    ProcessLine(content, lineEnd, true);
    return;
  }
  if (entity.HeaderBytes + content.size() > kMaxHeaderBytes) {
    AddDefect(result_.Defects, "header block too long, rest dropped");
    return;
  }
  entity.HeaderBytes += content.size();
  if (continuation) {
    if (entity.Headers.empty()) {
      AddDefect(result_.Defects, "continuation line before any header");
      return;
    }
    entity.Headers.back().second.append(content);
    return;
  }
  std::string name(TrimRight(content.substr(0, nameLength)));
  std::string_view value = content.substr(nameLength + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  entity.Headers.emplace_back(std::move(name), std::string(value));
}

void TIdMessageReader::EndHeaders(TEntity& entity) {
  for (const auto& [name, value] : entity.Headers) {
    if (HasHighBytes(value)) {
      AddDefect(result_.Defects, "8-bit bytes in header " + ValidUtf8(name));
    }
  }
  const std::string contentType = entity.Header("content-type");
  if (entity.Top) {
    // 8-bit header bytes that are not UTF-8 are read in the message's charset.
    TIdDefects ignored;
    messageCharset_ = ParseParameterHeader(contentType, "", ignored).ParameterOrExtended("charset");
  }
  entity.ContentType = ParseParameterHeader(contentType, messageCharset_, result_.Defects);
  entity.Disposition =
      ParseParameterHeader(entity.Header("content-disposition"), messageCharset_, result_.Defects);
  entity.TransferEncoding = AsciiLower(Trim(entity.Header("content-transfer-encoding")));
  if (entity.Top) ReadTopHeaders(entity);

  std::string& type = entity.ContentType.Value;
  if (type.empty() || type.find('/') == std::string::npos) {
    if (!type.empty()) AddDefect(result_.Defects, "invalid content type " + ValidUtf8(type));
    type = entity.DigestChild ? "message/rfc822" : "text/plain";
    if (entity.DigestChild) entity.ContentType.Parameters.clear();
  }
  const bool attachment = entity.Disposition.Value == "attachment";
  if (type.rfind("multipart/", 0) == 0) {
    const std::string boundary = entity.ContentType.ParameterOrExtended("boundary");
    if (!boundary.empty() && stack_.size() < kMaxDepth) {
      entity.Kind = TEntity::ekMultipart;
      entity.Delimiter = "--" + boundary;
      return;
    }
    AddDefect(result_.Defects, boundary.empty() ? "multipart without boundary"
                                                : "multiparts nested too deeply");
    type = "text/plain";
  }
  if (type == "message/rfc822" && !attachment && IsIdentityEncoding(entity.TransferEncoding) &&
      stack_.size() < kMaxDepth) {
    entity.Kind = TEntity::ekMessage;
    PushEntity(false);
    return;
  }
  entity.Decoder = TransferDecoder(entity.TransferEncoding);
  if (!entity.Decoder && !IsIdentityEncoding(entity.TransferEncoding)) {
    AddDefect(result_.Defects,
              "unknown transfer encoding " + ValidUtf8(entity.TransferEncoding) + ", read as is");
  }
  if (type.rfind("text/", 0) == 0 && !attachment) {
    entity.Kind = TEntity::ekText;
    return;
  }
  entity.Kind = TEntity::ekAttachment;
  TIdReadAttachment read;
  read.ContentType = type;
  for (const auto& [header, parameter] :
       {std::pair{&entity.Disposition, "filename*"}, std::pair{&entity.Disposition, "filename"},
        std::pair{&entity.ContentType, "name*"}, std::pair{&entity.ContentType, "name"}}) {
    if (header->HasParameter(parameter)) {
      read.Name = header->Parameter(parameter);
      break;
    }
  }
  const std::string contentId = entity.Header("content-id");
  std::string_view id = Trim(contentId);
  if (id.size() >= 2 && id.front() == '<') {
    const size_t close = id.find('>');
    if (close != std::string_view::npos) id = id.substr(1, close - 1);
  }
  read.ContentId = id;
  BeginAttachment(std::move(read));
}

std::vector<TIdReadAddress> TIdMessageReader::ReadAddresses(TEntity& entity,
                                                           std::string_view name) {
  std::vector<TIdReadAddress> addresses;
  for (const auto& [header, value] : entity.Headers) {
    if (AsciiLower(header) != name) continue;
    addresses = ReadAddressList(value, header, result_.Defects);
    break;
  }
  for (TIdReadAddress& address : addresses) {
    address.Name = DecodeHeaderText(address.Name, messageCharset_, result_.Defects);
    address.Address = DecodeHeaderText(address.Address, messageCharset_, result_.Defects);
  }
  return addresses;
}

void TIdMessageReader::ReadTopHeaders(TEntity& entity) {
  result_.Subject = DecodeHeaderText(entity.Header("subject"), messageCharset_, result_.Defects);
  result_.From = ReadAddresses(entity, "from");
  result_.To = ReadAddresses(entity, "to");
  result_.Cc = ReadAddresses(entity, "cc");
  result_.ReplyTo = ReadAddresses(entity, "reply-to");
  if (entity.HasHeader("message-id")) {
    result_.HasMessageId = true;
    result_.MessageId = ValidUtf8(StripMessageId(entity.Header("message-id")));
  }
  result_.InReplyTo = entity.Header("in-reply-to");
  result_.References = entity.Header("references");
  std::optional<TIdMailDate> date;
  if (entity.HasHeader("date")) {
    date.emplace();
    if (ParseMailDate(entity.Header("date"), *date)) {
      result_.Date = FormatRfc3339(*date);
    } else {
      AddDefect(result_.Defects, "unparseable date");
      date.reset();
    }
  }
  if (message_ != nullptr) FillMessage(entity, date);
}

void TIdMessageReader::FillMessage(const TEntity& entity, const std::optional<TIdMailDate>& date) {
  for (const auto& [name, value] : entity.Headers) {
    message_->RawHeaders().Add(name + ": " + value);
  }
  if (date) {
    try {
      message_->SetDate(LocalDateTime(*date));
    } catch (const EIdFailedToRetreiveTimeZoneInfo&) {
      // The model's local time cannot be had; the date as written stays.
    }
  }
  message_->SetSubject(Utf8ToCodePage(result_.Subject));
  auto fill = [](TIdEMailAddressItem& item, const TIdReadAddress& address) {
    item.SetName(Utf8ToCodePage(address.Name));
    item.SetAddress(Utf8ToCodePage(address.Address));
  };
  if (!result_.From.empty()) fill(message_->From(), result_.From.front());
  for (const auto& [list, addresses] :
       {std::pair{&message_->Recipients(), &result_.To},
        std::pair{&message_->CCList(), &result_.Cc},
        std::pair{&message_->ReplyTo(), &result_.ReplyTo}}) {
    for (const TIdReadAddress& address : *addresses) fill(list->Add(), address);
  }
  message_->SetContentType(entity.Header("content-type"));
  message_->SetContentTransferEncoding(entity.TransferEncoding);
  message_->SetContentDisposition(entity.Header("content-disposition"));
  message_->SetCharSet(messageCharset_);
}

void TIdMessageReader::BodyLine(TEntity& entity, std::string_view content,
                                std::string_view lineEnd) {
  // The line end is held back: before a boundary it belongs to the
  // boundary, not to the part.
  entity.Batch.append(entity.PendingLineEnd);
  entity.Batch.append(content);
  entity.PendingLineEnd.assign(lineEnd);
  // The batch is tested after a line is added, so it can exceed kDecodeBatch by that line.
  if (entity.Batch.size() >= kDecodeBatch) DecodeBatch(entity);
}

void TIdMessageReader::DecodeBatch(TEntity& entity) {
  if (entity.Batch.empty()) return;
  if (entity.Decoder) {
    entity.Decoded.clear();
    entity.Decoder->Decode(entity.Batch, entity.Decoded);
    LeafBytes(entity, entity.Decoded);
  } else {
    LeafBytes(entity, entity.Batch);
  }
  entity.Batch.clear();
}

void TIdMessageReader::LeafBytes(TEntity& entity, std::string_view decoded) {
  if (entity.Kind == TEntity::ekAttachment) {
    AttachmentBytes(decoded);
    return;
  }
  // Text is looked at line by line for uuencoded and xxencoded blocks.
  while (!decoded.empty()) {
    const size_t newline = decoded.find('\n');
    if (newline == std::string_view::npos) {
      // A line cut by the end of a batch waits here for its rest.
      entity.TextLine.append(decoded);
      return;
    }
    // A line lying whole in the batch is passed on as a view, without a copy.
    if (entity.TextLine.empty()) {
      TextLine(entity, decoded.substr(0, newline + 1));
    } else {
      entity.TextLine.append(decoded.substr(0, newline + 1));
      TextLine(entity, entity.TextLine);
      entity.TextLine.clear();
    }
    decoded.remove_prefix(newline + 1);
  }
}

void TIdMessageReader::TextLine(TEntity& entity, std::string_view line) {
  std::string_view content = line;
  // False only for the last line of a text without a line end, which CloseLeaf passes in.
  const bool ended = !content.empty() && content.back() == '\n';
  if (ended) content.remove_suffix(1);
  // Dropping the CR leaves the collected text with bare line feeds, whatever the message used.
  if (ended && !content.empty() && content.back() == '\r') content.remove_suffix(1);
  if (entity.InCodedBlock) {
    if (TrimRight(content) == "end") {
      // No decoder exists when "end" directly follows "begin"; the attachment is then empty.
      if (entity.BlockDecoder) {
        std::string rest;
        entity.BlockDecoder->Finish(rest);
        AttachmentBytes(rest);
        for (const std::string& defect : entity.BlockDecoder->Defects()) {
          result_.Defects.push_back(defect);
        }
      }
      EndAttachment();
      entity.InCodedBlock = false;
      entity.BlockDecoder.reset();
      return;
    }
    if (!entity.BlockDecoder) {
      // The alphabet is chosen once, from the first line, and holds for the whole block.
      entity.BlockDecoder = LooksXxencoded(content) ? std::unique_ptr<TIdDecoder>(std::make_unique<TIdDecoderXXE>())
                               : std::make_unique<TIdDecoderUUE>();
    }
    std::string decoded;
    // The line feed was cut off above and is put back for the decoder.
    entity.BlockDecoder->Decode(std::string(content) + "\n", decoded);
    AttachmentBytes(decoded);
    return;
  }
  int mode = 0;
  std::string name;
  // The prefix test spares ordinary text lines the full parse. A line that only looks like a begin
  // line falls through and stays in the text.
  if (content.rfind("begin ", 0) == 0 && ParseUUEBeginLine(content, mode, name)) {
    entity.InCodedBlock = true;
    TIdReadAttachment attachment;
    attachment.ContentType = "application/octet-stream";
    // Writers that keep the begin line 7-bit give the name's other bytes
    // (and "%" itself) as %XX.
    attachment.Name = TextToUtf8(entity, DecodePercentEscapes(TrimRight(name)));
    BeginAttachment(std::move(attachment));
    return;
  }
  entity.Text.append(content);
  if (ended) entity.Text += '\n';
}

// A name written in the text of a part: UTF-8 when it is valid, else in the
// part's charset, or in this system's one for unlabelled text.
std::string TIdMessageReader::TextToUtf8(const TEntity& entity, std::string_view text) {
  if (!HasHighBytes(text) || IsValidUtf8(text)) return std::string(text);
  std::string charset = AsciiLower(Trim(entity.ContentType.ParameterOrExtended("charset")));
  if (charset.empty() || charset == "us-ascii") charset = CodePageIconvName(ProcessCodePage());
  std::string utf8;
  CharsetToUtf8(text, charset, utf8);
  return utf8;
}

void TIdMessageReader::BeginAttachment(TIdReadAttachment attachment) {
  // There is one attachment state for the whole reader. That suffices because coded blocks are
  // looked for only in text leaves, never inside an attachment.
  attachment_ = std::move(attachment);
  attachment_.Size = 0;
  inAttachment_ = true;
  attachmentBuffer_.clear();
  if (sink_) sink_->BeginAttachment(attachment_);
}

void TIdMessageReader::AttachmentBytes(std::string_view bytes) {
  // Bytes are counted without a sink too, so the size is known even when the content is not kept.
  attachment_.Size += bytes.size();
  if (!sink_) return;
  attachmentBuffer_.append(bytes);
  if (attachmentBuffer_.size() >= kSinkBatch) {
    sink_->WriteAttachment(attachmentBuffer_);
    attachmentBuffer_.clear();
  }
}

void TIdMessageReader::EndAttachment() {
  if (!inAttachment_) return;
  inAttachment_ = false;
  if (sink_) {
    if (!attachmentBuffer_.empty()) sink_->WriteAttachment(attachmentBuffer_);
    attachmentBuffer_.clear();
    sink_->EndAttachment(attachment_);
  }
  if (message_ != nullptr) {
    auto& part = message_->Parts().Add<TIdAttachment>(std::string());
    part.SetAttachmentName(Utf8ToCodePage(attachment_.Name));
    part.SetContentType(attachment_.ContentType);
  }
  result_.Attachments.push_back(std::move(attachment_));
  attachment_ = {};
}

void TIdMessageReader::CloseLeaf(TEntity& entity, bool keepLineEnd) {
  // Before a boundary the last line end is not part of the body: for "a", CR LF, "--b", the part
  // is just "a". At the end of the input no boundary follows, so it is kept.
  if (keepLineEnd) entity.Batch.append(entity.PendingLineEnd);
  entity.PendingLineEnd.clear();
  // Waiting bytes must reach the decoder before Finish asks it for the remainder.
  DecodeBatch(entity);
  if (entity.Decoder) {
    entity.Decoded.clear();
    entity.Decoder->Finish(entity.Decoded);
    LeafBytes(entity, entity.Decoded);
    for (const std::string& defect : entity.Decoder->Defects()) {
      result_.Defects.push_back(defect);
    }
  }
  if (entity.Kind == TEntity::ekAttachment) {
    EndAttachment();
    return;
  }
  // The last line may lack a line feed and still be the "end" of a coded block, so it is handled
  // before the check for an open block.
  if (!entity.TextLine.empty()) {
    std::string last = std::move(entity.TextLine);
    entity.TextLine.clear();
    TextLine(entity, last);
  }
  if (entity.InCodedBlock) {
    AddDefect(result_.Defects, "encoded block without end line");
    entity.InCodedBlock = false;
    EndAttachment();
  }
  // Added last, after the attachments found in this text have been recorded.
  AddTextPart(entity, std::move(entity.Text));
}

void TIdMessageReader::AddTextPart(TEntity& entity, std::string text) {
  TIdReadText read;
  read.ContentType = entity.ContentType.Value;
  read.CharSet = AsciiLower(Trim(entity.ContentType.ParameterOrExtended("charset")));
  if (read.CharSet.empty()) {
    read.CharSet = "us-ascii";
    if (HasHighBytes(text)) {
      // Unlabelled 8-bit text: UTF-8 when it is valid, else what the
      // guesser says, else most likely the character set of this system's
      // own mail.
      std::string charset = IsValidUtf8(text) ? "utf-8" : "";
      if (charset.empty() && guesser_) charset = guesser_(text);
      if (charset.empty()) charset = CodePageIconvName(ProcessCodePage());
      AddDefect(result_.Defects, "8-bit text without a charset, read as " + charset);
      CharsetToUtf8(text, charset, read.Text);
      text.clear();
    }
  }
  if (!text.empty()) {
    const bool known = CharsetToUtf8(text, read.CharSet, read.Text);
    if (guesser_ && HasHighBytes(text) && (!known || HasReplacement(read.Text, text))) {
      GuessMislabelled(text, read, known);
    } else if (!known) {
      AddDefect(result_.Defects, "unknown charset " + ValidUtf8(read.CharSet) + ", read as UTF-8");
    }
  }
  if (message_ != nullptr) {
    auto& part = message_->Parts().Add<TIdText>(CodePageLines(read.Text));
    part.SetContentType(entity.ContentType.Value + "; charset=" + read.CharSet);
  }
  result_.Texts.push_back(std::move(read));
}

// Text whose label is unknown or does not fit its bytes: read in the
// guessed charset when that fits them, else kept as first read.
void TIdMessageReader::GuessMislabelled(std::string_view text, TIdReadText& read, bool known) {
  const std::string guess = guesser_(text);
  std::string converted;
  if (!guess.empty() && guess != read.CharSet && CharsetToUtf8(text, guess, converted) &&
      !HasReplacement(converted, text)) {
    AddDefect(result_.Defects, "text labelled " + ValidUtf8(read.CharSet) + " read as " + guess);
    read.Text = std::move(converted);
  } else if (!known) {
    AddDefect(result_.Defects, "unknown charset " + ValidUtf8(read.CharSet) + ", read as UTF-8");
  }
}

void TIdMessageReader::CloseTop(bool keepLineEnd) {
  std::unique_ptr<TEntity> entity = std::move(stack_.back());
  stack_.pop_back();
  switch (entity->Kind) {
    case TEntity::ekHeaders: {
      // Headers cut short: the entity has an empty body. It goes back on
      // the stack to learn its kind, with anything EndHeaders opens above.
      const size_t depth = stack_.size();
      // The entity returns to the index it came from. EndHeaders then changes its kind, so the
      // closing call further down cannot land in this case again for it.
      stack_.push_back(std::move(entity));
      EndHeaders(*stack_[depth]);
      while (stack_.size() > depth + 1) CloseTop(false);
      CloseTop(false);
      return;
    }
    case TEntity::ekMultipart:
      if (!entity->SawBoundary) {
        AddDefect(result_.Defects, "boundary never found");
        // What the multipart held is all there is: keep it as text.
        entity->ContentType.Value = "text/plain";
        // The boundary and other parameters described a multipart and do not apply to the text
        // kept in its place.
        entity->ContentType.Parameters.clear();
        std::string text;
        for (size_t start = 0; start < entity->Preamble.size();) {
          // CR LF becomes a line feed and a bare line feed passes unchanged. When no CR LF is
          // left, end is the size, and the start two past it ends the loop.
          size_t end = entity->Preamble.find("\r\n", start);
          if (end == std::string::npos) end = entity->Preamble.size();
          text.append(entity->Preamble, start, end - start);
          if (end < entity->Preamble.size()) text += '\n';
          start = end + 2;
        }
        AddTextPart(*entity, std::move(text));
      } else if (!entity->Closed) {
        AddDefect(result_.Defects, "missing final boundary");
      }
      break;
    // An embedded message has nothing of its own to store; its content was held by the entity
    // above it.
    case TEntity::ekMessage:
      break;
    case TEntity::ekText:
    case TEntity::ekAttachment:
      CloseLeaf(*entity, keepLineEnd);
      break;
  }
}
