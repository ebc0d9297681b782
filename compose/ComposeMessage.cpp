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
  message.SetBody(bodyLines());
  for (const std::string& path : fields.Attachments) message.Parts().Add<TIdAttachment>(path);
}
