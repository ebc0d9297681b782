#include "smtp/IdMessageSize.h"

#include <filesystem>
#include <memory>

#include "coders/IdCoderQuotedPrintable.h"
#include "message/IdMessage.h"
#include "platform/SysUtils.h"

namespace {

// Preamble, boundaries and the part headers the writer adds: well above
// what it writes for each.
constexpr int64_t kMessageFraming = 512;
constexpr int64_t kPartFraming = 384;

int64_t LinesSize(const TStringList& lines) {
  int64_t size = 0;
  for (const std::string& line : lines) size += static_cast<int64_t>(line.size()) + 2;
  return size;
}

// Base64: 57 bytes a line of 76 characters; UUE and XXE: 45 bytes a line
// of 61, with a begin and an end line around them.
int64_t EncodedFileSize(const TIdAttachment& attachment, bool base64) {
  std::error_code error;
  const auto fileSize = std::filesystem::file_size(attachment.SourcePath(), error);
  const int64_t bytes = error ? 0 : static_cast<int64_t>(fileSize);
  const int64_t lineBytes = base64 ? 57 : 45;
  const int64_t lineLength = base64 ? 76 + 2 : 61 + 2;
  const int64_t framing = base64 ? 0 : 32 + 3 * static_cast<int64_t>(attachment.AttachmentName().size());
  // Header parameters may carry the name twice, encoded.
  const int64_t name = 6 * static_cast<int64_t>(attachment.AttachmentName().size());
  return (bytes + lineBytes - 1) / lineBytes * lineLength + framing + name;
}

int64_t TextPartSize(const TIdText& part) {
  int64_t size = LinesSize(part.ExtraHeaders());
  if (!part.ContentTransfer().empty() && !SameText(part.ContentTransfer(), "quoted-printable")) {
    return size + LinesSize(part.Body());
  }
  std::string text;
  for (const std::string& line : part.Body()) text.append(line).append("\r\n");
  TIdEncoderQuotedPrintable encoder;
  // Text converted to ISO-2022-JP grows by its escape sequences; a quarter
  // more covers them.
  return size + static_cast<int64_t>(encoder.EncodeText(text).size()) * 5 / 4;
}

// BuildHeaders adds the charset parameter to the content type on each
// call, so the type is put back for the writer's own call.
int64_t HeaderBlockSize(TIdMessage& message) {
  const std::string contentType = message.ContentType();
  int64_t size = 0;
  try {
    size = LinesSize(*message.BuildHeaders());
  } catch (...) {
    message.SetContentType(contentType);
    throw;
  }
  message.SetContentType(contentType);
  return size + 2;
}

}  // namespace

int64_t EstimateMessageSize(TIdMessage& message) {
  if (message.NoEncode()) return LinesSize(message.RawHeaders()) + 2 + LinesSize(message.Body());
  int64_t size = HeaderBlockSize(message) + kMessageFraming + LinesSize(message.Body());
  // The attachments' encoder, whatever the message's layout.
  const bool base64 = SameText(message.AttachmentEncoding(), "MIME");
  TIdMessageParts& parts = message.Parts();
  for (int i = 0; i < parts.Count(); ++i) {
    size += kPartFraming;
    if (const auto* text = dynamic_cast<const TIdText*>(&parts[i])) {
      size += TextPartSize(*text);
    } else if (const auto* attachment = dynamic_cast<const TIdAttachment*>(&parts[i])) {
      size += LinesSize(attachment->ExtraHeaders()) + EncodedFileSize(*attachment, base64);
    }
  }
  return size;
}
