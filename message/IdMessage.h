#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/IdCoderHeader.h"
#include "message/IdDateTime.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "net/IdComponent.h"
#include "platform/IdException.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

class TIdMessage;
class TIdMessageEncoderInfo;
class TIdMessageParts;

HONGYAN_DECLARE_EXCEPTION(EIdMessageException, EIdException);
// "TIdMessagePart can not be created.  Use descendant classes. "
HONGYAN_DECLARE_EXCEPTION(EIdCanNotCreateMessagePart, EIdMessageException);

enum TIdMessageEncoding { meMIME, meUU };
enum TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// Lets the application change the header transfer mode, the header
// encoding ('B' or 'Q', or '8' for none) and the charset of the encoded
// words that header generation chose.
using TIdInitializeIsoEvent =
    std::function<void(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;

// The file-name part of path: what follows the last "\", ":" or "/" that is
// a character of its own (never the second byte of a double-byte character
// of the process code page); the whole path when there is none.
std::string ExtractFileNamePart(std::string_view path);

// One MIME part of a message. Parts are made by TIdMessageParts::Add, which
// appends them to the message's parts; only TIdText and TIdAttachment can
// be made.
class TIdMessagePart {
 public:
  // Only TIdMessageParts can make one, so every part belongs to a message.
  class TCreateKey {
    friend class TIdMessageParts;
    TCreateKey() = default;
  };

  // Raises EIdCanNotCreateMessagePart: the part itself is abstract.
  TIdMessagePart(TCreateKey, TIdMessageParts& collection);
  virtual ~TIdMessagePart() = default;
  TIdMessagePart(const TIdMessagePart&) = delete;
  TIdMessagePart& operator=(const TIdMessagePart&) = delete;

  TIdMessageParts& Collection() { return collection_; }
  const TIdMessageParts& Collection() const { return collection_; }

  // "Content-Type", "Content-Transfer-Encoding" and, for attachments,
  // "Content-Disposition".
  TIdHeaderList& PartHeaders() { return partHeaders_; }
  const TIdHeaderList& PartHeaders() const { return partHeaders_; }

  // The "Content-Type" value of PartHeaders; setting the empty text removes
  // the line.
  std::string ContentType() const { return partHeaders_.GetHeaderValue("Content-Type"); }
  void SetContentType(const std::string& value) {
    partHeaders_.SetHeaderValue("Content-Type", value);
  }
  std::string ContentTransfer() const {
    return partHeaders_.GetHeaderValue("Content-Transfer-Encoding");
  }
  void SetContentTransfer(const std::string& value) {
    partHeaders_.SetHeaderValue("Content-Transfer-Encoding", value);
  }

  // Written after the part's own headers.
  TIdHeaderList& ExtraHeaders() { return extraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return extraHeaders_; }
  void SetExtraHeaders(const TStringList& lines) { extraHeaders_.Assign(lines); }

 protected:
  struct TDescendant {};
  TIdMessagePart(TIdMessageParts& collection, TDescendant) : collection_(collection) {}

 private:
  TIdMessageParts& collection_;
  TIdHeaderList partHeaders_;
  TIdHeaderList extraHeaders_;
};

// A text part: its lines.
class TIdText : public TIdMessagePart {
 public:
  TIdText(TCreateKey, TIdMessageParts& collection, const TStringList& body = {});

  TStringList& Body() { return body_; }
  const TStringList& Body() const { return body_; }
  void SetBody(const TStringList& lines) { body_.Assign(lines); }

 private:
  TStringList body_;
};

// A file sent with the message. Only its path is kept: the file is opened
// when the message is written, and never changed.
class TIdAttachment : public TIdMessagePart {
 public:
  TIdAttachment(TCreateKey, TIdMessageParts& collection, std::string sourcePath);

  const std::string& SourcePath() const { return sourcePath_; }
  // The name announced in the part headers and given to the encoder; the
  // file-name part of SourcePath at first.
  const std::string& AttachmentName() const { return attachmentName_; }
  void SetAttachmentName(std::string name) { attachmentName_ = std::move(name); }
  // The code page of AttachmentName when it is not the process code page (a
  // name the process code page cannot hold, kept in UTF-8).
  std::optional<TCodePage> AttachmentNameCodePage() const { return attachmentNameCodePage_; }
  void SetAttachmentNameCodePage(std::optional<TCodePage> codePage) {
    attachmentNameCodePage_ = codePage;
  }

  std::string ContentDisposition() const {
    return PartHeaders().GetHeaderValue("Content-Disposition");
  }
  void SetContentDisposition(const std::string& value) {
    PartHeaders().SetHeaderValue("Content-Disposition", value);
  }

  // Encodes the file at SourcePath into dest with a new encoder of the
  // message's attachment encoding. Raises EFOpenError when the file cannot
  // be opened, before anything is written.
  void WriteEncodedContent(TStream& dest) const;

 private:
  std::string sourcePath_;
  std::string attachmentName_;
  std::optional<TCodePage> attachmentNameCodePage_;
};

// The parts of a message, in creation order, owned by it.
class TIdMessageParts {
 public:
  explicit TIdMessageParts(TIdMessage& owner);
  TIdMessageParts(const TIdMessageParts&) = delete;
  TIdMessageParts& operator=(const TIdMessageParts&) = delete;

  TIdMessage& Owner() { return owner_; }
  const TIdMessage& Owner() const { return owner_; }

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EStringListError "List index out of bounds (<index>)".
  TIdMessagePart& Items(int index);
  const TIdMessagePart& Items(int index) const;
  TIdMessagePart& operator[](int index) { return Items(index); }
  const TIdMessagePart& operator[](int index) const { return Items(index); }

  // Makes a part of class TPart (TIdText with optional lines, TIdAttachment
  // with the file's path) and appends it. Raises
  // EIdCanNotCreateMessagePart for TIdMessagePart itself, adding nothing.
  template <class TPart, class... TArgs>
  TPart& Add(TArgs&&... args) {
    auto part =
        std::make_unique<TPart>(TIdMessagePart::TCreateKey(), *this, std::forward<TArgs>(args)...);
    TPart& added = *part;
    items_.push_back(std::move(part));
    return added;
  }
  void Delete(int index);
  void Clear() { items_.clear(); }

  // The name of the message part encoder for attachments, and its registry
  // entry. Setting a name that the registry does not hold raises its error
  // and changes nothing.
  const std::string& AttachmentEncoding() const { return attachmentEncoding_; }
  void SetAttachmentEncoding(const std::string& name);
  TIdMessageEncoderInfo& AttachmentEncoderInfo() const { return *attachmentEncoderInfo_; }

  // Valid as of the last CountParts only.
  int AttachmentCount() const { return attachmentCount_; }
  // Attachments whose ExtraHeaders carry a "Content-ID".
  int RelatedPartCount() const { return relatedPartCount_; }
  int TextPartCount() const { return textPartCount_; }
  void CountParts();

 private:
  TIdMessage& owner_;
  std::vector<std::unique_ptr<TIdMessagePart>> items_;
  std::string attachmentEncoding_;
  TIdMessageEncoderInfo* attachmentEncoderInfo_ = nullptr;  // owned by the registry
  int attachmentCount_ = 0;
  int relatedPartCount_ = 0;
  int textPartCount_ = 0;
};

// The boundaries met while a message is read; the top is at index 0.
class TIdMIMEBoundary {
 public:
  // Pushes boundary unless it is empty or equals the top, letter case
  // ignored.
  void PushBoundary(const std::string& boundary);
  // Raises EStringListError "List index out of bounds (0)" when empty.
  void PopBoundary() { boundaries_.Delete(0); }
  // The empty text when there is none.
  std::string TopBoundary() const { return boundaries_.Empty() ? std::string() : boundaries_[0]; }
  void ClearBoundaries() { boundaries_.Clear(); }
  int Count() const { return boundaries_.Count(); }

  // The boundary parameter of a Content-Type value, in upper case; empty
  // when there is none.
  static std::string BoundaryFromContentType(std::string_view contentType);

 private:
  TStringList boundaries_;
};

// An Internet mail message: header fields, body lines, MIME parts, and how
// it is to be encoded when written.
class TIdMessage : public TIdBaseComponent {
 public:
  TIdMessage();

  // Encoder for attachments, kept by Parts.
  const std::string& AttachmentEncoding() const { return parts_.AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::string& name) { parts_.SetAttachmentEncoding(name); }

  TStringList& Body() { return body_; }
  const TStringList& Body() const { return body_; }
  void SetBody(const TStringList& lines) { body_.Assign(lines); }
  // How Body's text is labelled where it stands alone as the text of a MIME
  // message or part: the charset it is written in and its transfer encoding
  // ("8bit", or "7bit" where it goes out converted to ISO-2022-JP). Both
  // empty while the text is ASCII, which readers take for US-ASCII unlabelled.
  struct TBodyTextLabel {
    std::string CharSet;
    std::string Transfer;
  };
  TBodyTextLabel BodyTextLabel() const;

  // Receive the message but appear in no header.
  TIdEMailAddressList& BccList() { return bccList_; }
  const TIdEMailAddressList& BccList() const { return bccList_; }
  TIdEMailAddressList& CCList() { return ccList_; }
  const TIdEMailAddressList& CCList() const { return ccList_; }
  TIdEMailAddressList& Recipients() { return recipients_; }
  const TIdEMailAddressList& Recipients() const { return recipients_; }
  TIdEMailAddressList& ReplyTo() { return replyTo_; }
  const TIdEMailAddressList& ReplyTo() const { return replyTo_; }

  TIdEMailAddressItem& From() { return from_; }
  const TIdEMailAddressItem& From() const { return from_; }
  TIdEMailAddressItem& Sender() { return sender_; }
  const TIdEMailAddressItem& Sender() const { return sender_; }
  // "Disposition-Notification-To".
  TIdEMailAddressItem& ReceiptRecipient() { return receiptRecipient_; }
  const TIdEMailAddressItem& ReceiptRecipient() const { return receiptRecipient_; }

  // Added to ContentType as a charset parameter by BuildHeaders.
  const std::string& CharSet() const { return charSet_; }
  void SetCharSet(std::string value) { charSet_ = std::move(value); }
  // Rewritten by BuildHeaders (multipart type, charset parameter).
  const std::string& ContentType() const { return contentType_; }
  void SetContentType(std::string value) { contentType_ = std::move(value); }
  const std::string& ContentTransferEncoding() const { return contentTransferEncoding_; }
  void SetContentTransferEncoding(std::string value) {
    contentTransferEncoding_ = std::move(value);
  }
  // Of a received message; not written.
  const std::string& ContentDisposition() const { return contentDisposition_; }
  void SetContentDisposition(std::string value) { contentDisposition_ = std::move(value); }

  // Local time; 0 stands for the moment the headers are built.
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime value) { date_ = value; }
  bool UseNowForDate() const { return date_ == 0; }
  // Assigning true sets Date to 0; false changes nothing.
  void SetUseNowForDate(bool value) {
    if (value) date_ = 0;
  }

  // Setting it also sets AttachmentEncoding: "UUE" for meUU, "MIME" for
  // meMIME. When that lookup fails, Encoding keeps the new value.
  TIdMessageEncoding Encoding() const { return encoding_; }
  void SetEncoding(TIdMessageEncoding value);

  // Lines added after the generated ones.
  TIdHeaderList& ExtraHeaders() { return extraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return extraHeaders_; }
  void SetExtraHeaders(const TStringList& lines) { extraHeaders_.Assign(lines); }

  TStringList& NewsGroups() { return newsGroups_; }
  const TStringList& NewsGroups() const { return newsGroups_; }
  void SetNewsGroups(const TStringList& lines) { newsGroups_.Assign(lines); }

  // Send RawHeaders and Body as they are.
  bool NoEncode() const { return noEncode_; }
  void SetNoEncode(bool value) { noEncode_ = value; }
  bool NoDecode() const { return noDecode_; }
  void SetNoDecode(bool value) { noDecode_ = value; }

  const std::string& Organization() const { return organization_; }
  void SetOrganization(std::string value) { organization_ = std::move(value); }
  TIdMessagePriority Priority() const { return priority_; }
  void SetPriority(TIdMessagePriority value) { priority_ = value; }
  const std::string& References() const { return references_; }
  void SetReferences(std::string value) { references_ = std::move(value); }
  const std::string& Subject() const { return subject_; }
  void SetSubject(std::string value) { subject_ = std::move(value); }
  // The code page of Subject when it is not the process code page (a
  // subject that the process code page cannot hold, kept in UTF-8); it goes
  // out in encoded words of that charset.
  std::optional<TCodePage> SubjectCodePage() const { return subjectCodePage_; }
  void SetSubjectCodePage(std::optional<TCodePage> codePage) { subjectCodePage_ = codePage; }

  const TIdInitializeIsoEvent& OnInitializeISO() const { return onInitializeIso_; }
  void SetOnInitializeISO(TIdInitializeIsoEvent handler) { onInitializeIso_ = std::move(handler); }

  // The header lines as read; header generation starts from a copy.
  TIdHeaderList& RawHeaders() { return rawHeaders_; }
  const TIdHeaderList& RawHeaders() const { return rawHeaders_; }
  TIdMessageParts& Parts() { return parts_; }
  const TIdMessageParts& Parts() const { return parts_; }
  TIdMIMEBoundary& BoundaryStack() { return boundaryStack_; }

  // Calls OnInitializeISO when one is set.
  virtual void NotifyInitializeIso(TTransfer& transferHeader, char& headerEncoding,
                                   std::string& charSet);
  // Empties the header fields, then the parts and the body. Encoding,
  // AttachmentEncoding, NoEncode, NoDecode and OnInitializeISO stay.
  virtual void ClearMessage();

  // The header lines to write ahead of the body, new for each call and the
  // caller's. Recounts the parts, and under meMIME rewrites ContentType
  // (multipart type, charset parameter). Raises EIdMessageException
  // "Invalid Encoding. UU only allows Body and Attachments" for meUU with
  // text or related parts.
  std::unique_ptr<TIdHeaderList> BuildHeaders();

 private:
  void ClearHeaderFields();
  void ClearBodyContent();

  TStringList body_;
  TIdEMailAddressList recipients_;
  TIdEMailAddressList bccList_;
  TIdEMailAddressList ccList_;
  TIdMessageParts parts_;
  TStringList newsGroups_;
  TIdHeaderList rawHeaders_;
  TIdEMailAddressItem from_;
  TIdEMailAddressList replyTo_;
  TIdEMailAddressItem sender_;
  TIdHeaderList extraHeaders_;
  TIdEMailAddressItem receiptRecipient_;
  TIdMIMEBoundary boundaryStack_;

  std::string charSet_;
  std::string contentType_;
  std::string contentTransferEncoding_;
  std::string contentDisposition_;
  TDateTime date_ = 0;
  TIdMessageEncoding encoding_ = meMIME;
  bool noEncode_ = false;
  bool noDecode_ = false;
  std::string organization_;
  TIdMessagePriority priority_ = mpNormal;
  std::string references_;
  std::string subject_;
  std::optional<TCodePage> subjectCodePage_;
  TIdInitializeIsoEvent onInitializeIso_;
};
