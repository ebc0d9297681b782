#include "message/IdMessage.h"

#include <algorithm>

#include "coders/IdMessageCoder.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

// Keeps what follows the last backslash, slash or colon, so a drive prefix without a directory
// goes too. For C:\docs\a.txt nameStart moves to 2, 3 and then 8, giving a.txt. A path that ends
// in a separator gives an empty name.
std::string ExtractFileNamePart(std::string_view path) {
  // Scanned from the front: only there are double-byte characters told
  // apart, and in Big5 many a second byte has the value of a backslash.
  const TCodePage codePage = ProcessCodePage();
  size_t nameStart = 0;
  for (size_t i = 0; i < path.size(); i += CharLength(path, i, codePage)) {
    const char c = path[i];
    if (c == '\\' || c == ':' || c == '/') nameStart = i + 1;
  }
  return std::string(path.substr(nameStart));
}

// ---------------------------------------------------------------------------
// Parts

TIdMessagePart::TIdMessagePart(TCreateKey, TIdMessageParts& collection) : collection_(collection) {
  // Descendants go through the constructor taking TDescendant; this one refuses every attempt to
  // make a plain part.
  throw EIdCanNotCreateMessagePart("TIdMessagePart can not be created.  Use descendant classes. ");
}

TIdText::TIdText(TCreateKey, TIdMessageParts& collection, const TStringList& body)
    : TIdMessagePart(collection, TDescendant()), body_(body) {}

// The name is taken from the member sourcePath_, because the parameter has already been moved
// from. That needs sourcePath_ to be declared before attachmentName_, as members are initialized
// in declaration order.
TIdAttachment::TIdAttachment(TCreateKey, TIdMessageParts& collection, std::string sourcePath)
    : TIdMessagePart(collection, TDescendant()),
      sourcePath_(std::move(sourcePath)),
      attachmentName_(ExtractFileNamePart(sourcePath_)) {}

void TIdAttachment::WriteEncodedContent(TStream& dest) const {
  // The encoder is chosen at the time of writing, so a change of the collection's encoding also
  // applies to attachments added earlier.
  const std::unique_ptr<TIdMessageEncoder> encoder =
      Collection().AttachmentEncoderInfo().CreatePartEncoder();
  encoder->SetFilename(attachmentName_);
  encoder->EncodeFile(sourcePath_, dest);
}

TIdMessageParts::TIdMessageParts(TIdMessage& owner) : owner_(owner) {
  // Gives attachmentEncoderInfo_ a valid target before any part can ask for an encoder.
  SetAttachmentEncoding("MIME");
}

TIdMessagePart& TIdMessageParts::Items(int index) {
  if (index < 0 || index >= Count()) {
    throw EStringListError(Format("List index out of bounds (%d)", {IntToStr(index)}));
  }
  return *items_[static_cast<size_t>(index)];
}

const TIdMessagePart& TIdMessageParts::Items(int index) const {
  // The cast lets both overloads share one index check; the other overload changes nothing itself.
  return const_cast<TIdMessageParts*>(this)->Items(index);
}

void TIdMessageParts::Delete(int index) {
  Items(index);  // checks the index
  items_.erase(items_.begin() + index);
}

void TIdMessageParts::SetAttachmentEncoding(const std::string& name) {
  // The lookup comes first: should it raise, the pointer and the name both keep their old values
  // and still match.
  attachmentEncoderInfo_ = &TIdMessageEncoderList::FindMessageEncoder(name);
  attachmentEncoding_ = name;
}

// Counts afresh, since adding or deleting a part does not keep the counters current. An attachment
// with a Content-ID counts twice, as related part and as attachment: one text, one such attachment
// and one without the header give 1 text, 1 related and 2 attachments.
void TIdMessageParts::CountParts() {
  attachmentCount_ = 0;
  relatedPartCount_ = 0;
  textPartCount_ = 0;
  for (const auto& part : items_) {
    if (dynamic_cast<const TIdText*>(part.get()) != nullptr) {
      ++textPartCount_;
    } else if (dynamic_cast<const TIdAttachment*>(part.get()) != nullptr) {
      if (!part->ExtraHeaders().GetHeaderValue("Content-ID").empty()) ++relatedPartCount_;
      ++attachmentCount_;
    }
  }
}

// ---------------------------------------------------------------------------
// Boundary stack

void TIdMIMEBoundary::PushBoundary(const std::string& boundary) {
  // Index 0 is the top of the stack. Only the top is compared, so a boundary met twice in a row is
  // stored once, while one lying deeper can be pushed again.
  if (!boundaries_.Empty() && SameText(boundary, boundaries_[0])) return;
  if (!boundary.empty()) boundaries_.Insert(0, boundary);
}

std::string TIdMIMEBoundary::BoundaryFromContentType(std::string_view contentType) {
  static constexpr std::string_view kParameter = "BOUNDARY=";
  const std::string upper = UpperCase(contentType);
  const size_t found = upper.find(kParameter);
  if (found == std::string::npos) return {};
  std::string_view rest = std::string_view(upper).substr(found + kParameter.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    // With no closing quote find gives npos, and substr then takes all that is left. The same
    // holds below for a missing semicolon.
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(';')));
}

// ---------------------------------------------------------------------------
// Message

TIdMessage::TIdMessage() : parts_(*this) {
  ClearMessage();
}

void TIdMessage::SetEncoding(TIdMessageEncoding value) {
  encoding_ = value;
  // Every encoding other than meUU selects the MIME encoder.
  SetAttachmentEncoding(value == meUU ? "UUE" : "MIME");
}

void TIdMessage::NotifyInitializeIso(TTransfer& transferHeader, char& headerEncoding,
                                     std::string& charSet) {
  if (onInitializeIso_) onInitializeIso_(transferHeader, headerEncoding, charSet);
}

void TIdMessage::ClearMessage() {
  ClearHeaderFields();
  ClearBodyContent();
}

void TIdMessage::ClearHeaderFields() {
  ccList_.Clear();
  bccList_.Clear();
  date_ = 0;
  from_.SetText("");
  newsGroups_.Clear();
  organization_.clear();
  references_.clear();
  replyTo_.Clear();
  subject_.clear();
  subjectCodePage_.reset();
  recipients_.Clear();
  priority_ = mpNormal;
  receiptRecipient_.SetText("");
  contentType_.clear();
  charSet_.clear();
  contentTransferEncoding_.clear();
  contentDisposition_.clear();
  sender_.SetText("");
  rawHeaders_.Clear();
  extraHeaders_.Clear();
  boundaryStack_.ClearBoundaries();
  SetUseNowForDate(true);
}

void TIdMessage::ClearBodyContent() {
  parts_.Clear();
  body_.Clear();
}

// ---------------------------------------------------------------------------
// Header generation

namespace {

// Newsgroup names joined by commas; a name holding a blank, a control
// character, a double quote or a comma in double quotes, inner quotes
// doubled.
std::string NewsGroupsText(const TStringList& groups) {
  // A single empty name must not give an empty text, which SetHeaderValue would take as an order
  // to remove the header. Otherwise the names a, b c and d"e become a,"b c","d""e".
  if (groups.Count() == 1 && groups[0].empty()) return "\"\"";
  std::string text;
  for (int i = 0; i < groups.Count(); ++i) {
    if (i > 0) text += ',';
    const std::string& group = groups[i];
    const bool quoted = std::any_of(group.begin(), group.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',';
    });
    if (!quoted) {
      text += group;
      continue;
    }
    text += '"';
    for (char c : group) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

bool FitsTheFoldLength(const TStringList& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.size() <= static_cast<size_t>(TIdHeaderList::kFoldLength);
  });
}

// A parameter that folding cannot bring within 78 columns (folding never
// breaks inside quotes, nor before a value that ends the line) goes with
// every other parameter of the value onto a line of its own.
std::string ParametersOnTheirOwnLines(const std::string& name, const std::string& value) {
  // A trial fold, with the same separator SetHeaderValue writes, shows whether ordinary folding is
  // enough; if so the value stays untouched.
  if (FitsTheFoldLength(TIdHeaderList::FoldHeaderLine(name + ": " + value))) return value;
  std::string result;
  bool inQuotes = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') inQuotes = !inQuotes;
    result += c;
    if (c != ';' || inQuotes) continue;
    size_t next = i + 1;
    while (next < value.size() && (value[next] == ' ' || value[next] == '\t')) ++next;
    // A semicolon that ends the value or already stands before a line break gets no second break.
    if (next == value.size() || value[next] == '\r' || value[next] == '\n') continue;
    result += "\r\n\t";
    // The blanks after the semicolon are replaced by the tab; the loop's own increment then lands
    // on next. So a/b; x="1;2"; y=3 breaks before x and y but not inside the quotes.
    i = next - 1;
  }
  return result;
}

}  // namespace

TIdMessage::TBodyTextLabel TIdMessage::BodyTextLabel() const {
  const auto eightBit = [](const std::string& line) {
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
  };
  if (std::none_of(body_.begin(), body_.end(), eightBit)) return {};
  const THeaderSettings settings = DefaultHeaderCharset();
  // ISO-2022-JP writes Japanese with escape sequences and 7-bit bytes, hence 7bit although the
  // body in memory holds 8-bit characters.
  if (settings.TransferHeader == iso2022jp) return {settings.CharSet, "7bit"};
  // One label has to cover the whole body, so the charset is judged from all lines together.
  std::string text;
  for (const std::string& line : body_) text.append(line).append("\n");
  return {CharsetOfText(text, settings.CharSet), "8bit"};
}

std::unique_ptr<TIdHeaderList> TIdMessage::BuildHeaders() {
  parts_.CountParts();
  if (encoding_ == meMIME) {
    parts_.AttachmentEncoderInfo().SetMultipartContentType(*this);
    if (!charSet_.empty()) {
      const std::string parameter = "charset=\"" + charSet_ + "\"";
      contentType_ = contentType_.empty() ? parameter : contentType_ + ";\r\n\t" + parameter;
    }
  } else if (parts_.TextPartCount() > 0 || parts_.RelatedPartCount() > 0) {
    throw EIdMessageException("Invalid Encoding. UU only allows Body and Attachments");
  }

  THeaderSettings settings = DefaultHeaderCharset();
  NotifyInitializeIso(settings.TransferHeader, settings.HeaderEncoding, settings.CharSet);

  auto headers = std::make_unique<TIdHeaderList>();
  if (!rawHeaders_.Empty()) headers->Assign(rawHeaders_);
  const TByteSet noSpecials;
  // Values that are not encoded are unfolded here: a line break in them
  // must not start a header line of its own.
  headers->SetHeaderValue("From", EncodeAddressItem(from_, settings));
  headers->SetHeaderValue("Subject", EncodeHeaderText(subject_, noSpecials,
                                                      SettingsForText(settings, subjectCodePage_)));
  headers->SetHeaderValue("To", EncodeAddressText(recipients_, settings));
  headers->SetHeaderValue("Cc", EncodeAddressText(ccList_, settings));
  headers->SetHeaderValue("Newsgroups", UnfoldLineBreaks(NewsGroupsText(newsGroups_)));
  if (encoding_ == meMIME) {
    std::string contentType = contentType_;
    std::string transfer = contentTransferEncoding_;
    bool mime = parts_.Count() > 0;
    // A body of 8-bit text alone: without its charset no reader could
    // decode it. The label is not kept in the message, so a second build
    // gives the same lines.
    if (!mime && contentType.empty()) {
      const TBodyTextLabel label = BodyTextLabel();
      if (!label.CharSet.empty()) {
        contentType = "text/plain; charset=\"" + label.CharSet + "\"";
        if (transfer.empty()) transfer = label.Transfer;
        mime = true;
      }
    }
    headers->SetHeaderValue("Content-Type", ParametersOnTheirOwnLines("Content-Type", contentType));
    headers->SetHeaderValue("MIME-Version", mime ? "1.0" : "");
    headers->SetHeaderValue("Content-Transfer-Encoding", transfer);
  }
  headers->SetHeaderValue("Sender", UnfoldLineBreaks(sender_.Text()));
  headers->SetHeaderValue("Reply-To", EncodeAddressText(replyTo_, settings));
  headers->SetHeaderValue("Organization", EncodeHeaderText(organization_, noSpecials, settings));
  headers->SetHeaderValue("Disposition-Notification-To",
                          EncodeAddressItem(receiptRecipient_, settings));
  headers->SetHeaderValue("References", UnfoldLineBreaks(references_));
  headers->SetHeaderValue("Date", FormatInternetDate(UseNowForDate() ? Now() : date_, false));
  headers->SetHeaderValue("X-Priority", IntToStr(static_cast<int>(priority_) + 1));
  headers->SetHeaderValue("X-Library", "Hongyan 1.0");
  if (!extraHeaders_.Empty()) headers->AddStrings(extraHeaders_);
  return headers;
}
