/*
 * Writes a source as Base64 lines through the shared EncodeLines, and chooses a message's
 * multipart content type from its part counts.
 */
#include "coders/IdMessageCoderMIME.h"

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"

void TIdMessageEncoderMIME::EncodeContent(TStream& source, TStream& dest) {
  // 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters. The number must stay a
  // multiple of three, or padding would appear inside the data instead of only at its end.
  constexpr int64_t kLineBytes = 57;  // 76 characters of Base64
  // size counts the whole source, so reading has to begin at 0 to find that many bytes.
  source.SetPosition(0);
  const int64_t size = source.Size();
  const TIdEncoderMIME encoder;
  EncodeLines(source, dest, size, kLineBytes, TIdEncoder3to4::EncodedLength(kLineBytes),
              [&encoder](const char* bytes, size_t count, char* out) {
                encoder.EncodeBytes(bytes, count, out);
                return TIdEncoder3to4::EncodedLength(count);
              });
}

TIdMessageEncoderInfoMIME::TIdMessageEncoderInfoMIME()
    : TIdMessageEncoderInfo(MessageEncoderClassOf<TIdMessageEncoderMIME>) {}

void TIdMessageEncoderInfoMIME::SetMultipartContentType(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  if (auto contentType = MultipartContentType(parts.RelatedPartCount(), parts.AttachmentCount(),
                                              parts.TextPartCount())) {
    message.SetContentType(std::move(*contentType));
  }
}

std::optional<std::string> MultipartContentType(int relatedPartCount, int attachmentCount,
                                                int textPartCount) {
  // The order of the tests is the precedence: one related part and two attachments give
  // multipart/related, not multipart/mixed.
  if (relatedPartCount > 0) {
    return "multipart/related; type=\"multipart/alternative\"; "
           "boundary=\"=_NextPart_2relrfksadvnqhgynw3nerasdf\"";
  }
  if (attachmentCount > 0)
    return "multipart/mixed; boundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\"";
  if (textPartCount > 0) {
    return "multipart/alternative; boundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\"";
  }
  return std::nullopt;
}
