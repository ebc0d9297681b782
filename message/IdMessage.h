#pragma once

// Placeholder of the message object: only the members the encoder registry
// needs to choose a multipart content type. The message model replaces this
// file with the full TIdMessage, keeping these names.

#include <string>

class TIdMessageParts {
 public:
  int AttachmentCount() const { return attachmentCount_; }
  int RelatedPartCount() const { return relatedPartCount_; }
  int TextPartCount() const { return textPartCount_; }

 private:
  int attachmentCount_ = 0;
  int relatedPartCount_ = 0;
  int textPartCount_ = 0;
};

class TIdMessage {
 public:
  TIdMessageParts& Parts() { return parts_; }
  const std::string& ContentType() const { return contentType_; }
  void SetContentType(std::string contentType) { contentType_ = std::move(contentType); }

 private:
  TIdMessageParts parts_;
  std::string contentType_;
};
