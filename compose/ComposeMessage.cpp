/*
 * Turns the window's fields into a complete message, asking the callback afresh for the lines of
 * each text part and the body.
 */
#include "compose/ComposeMessage.h"

#include "message/IdMessage.h"

void FillComposedMessage(TIdMessage& message, const TComposedFields& fields,
                         const std::function<TStringList()>& bodyLines) {
  message.ClearMessage();
  message.SetSubject(fields.Subject);
  message.From().SetText(fields.From);
  message.Recipients().SetAddressListText(fields.To);
  if (!fields.Cc.empty()) message.CCList().SetAddressListText(fields.Cc);
  if (!fields.Bcc.empty()) message.BccList().SetAddressListText(fields.Bcc);
  // Two identical text parts, as the compose window always sends.
  for (int part = 0; part < 2; ++part) {
    message.Parts().Add<TIdText>(bodyLines());
    message.SetContentType("text/html");
  }
  // Third call of bodyLines: SendComposedMessage formats the selection only during the first two,
  // so this must stay after the parts.
  message.SetBody(bodyLines());
  for (size_t index = 0; index < fields.Attachments.size(); ++index) {
    auto& attachment = message.Parts().Add<TIdAttachment>(fields.Attachments[index]);
    // Names may be fewer than paths: index 1 with one name sets none.
    if (index < fields.AttachmentNames.size()) {
      attachment.SetAttachmentName(fields.AttachmentNames[index]);
    }
  }
}
