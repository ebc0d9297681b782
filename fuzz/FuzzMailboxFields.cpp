// What the mailbox makes of outside bytes: a mailto: link's fields, a
// message relabelled for the charset menu, and a draft written from the
// window's boxes.
//
// A link's header fields hold no control characters; relabelling twice
// gives what relabelling once gave; a draft's header block has one field
// per line (folded lines only under X-Hongyan-Attachments), whatever the
// boxes held.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "mailbox/DraftMessage.h"
#include "mailbox/MailtoLink.h"
#include "mailbox/MessageContent.h"

namespace {

bool OneLineText(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

void CheckLink(std::string_view bytes) {
  const std::string link = "mailto:" + std::string(bytes);
  const std::optional<TComposerFields> fields = ParseMailtoLink(link);
  FUZZ_CHECK(fields.has_value(), "no fields for [" + Escaped(link) + "]");
  for (const std::string* field : {&fields->To, &fields->Cc, &fields->Bcc, &fields->Subject}) {
    FUZZ_CHECK(OneLineText(*field), "field [" + Escaped(*field) + "] of [" + Escaped(link) + "]");
  }
  FUZZ_CHECK(fields->Body.find('\r') == std::string::npos, "CR in body of [" + Escaped(link) + "]");
}

void CheckRelabel(std::string_view raw) {
  const std::string once = RelabelTextCharset(raw, "big5");
  FUZZ_CHECK(RelabelTextCharset(once, "big5") == once, "relabel of [" + Escaped(raw) + "]");
}

void CheckDraft(TFuzzInput& input) {
  TComposerFields fields;
  fields.To = std::string(input.ShortString());
  fields.Subject = std::string(input.ShortString());
  fields.InReplyTo = std::string(input.ShortString());
  fields.Attachments.push_back(std::string(input.ShortString()));
  fields.Body = std::string(input.Rest());
  const std::string text = DraftMessageText(fields, 0);
  const std::string header = text.substr(0, text.find("\n\n"));
  size_t at = 0;
  bool inAttachments = false;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(at, end - at);
    at = end + 1;
    const bool folded = !line.empty() && line[0] == ' ';
    FUZZ_CHECK(!folded || inAttachments, "folded line [" + Escaped(line) + "]");
    FUZZ_CHECK(folded || line.find(':') != std::string::npos, "line [" + Escaped(line) + "]");
    FUZZ_CHECK(line.find('\r') == std::string::npos, "CR in [" + Escaped(line) + "]");
    if (!folded) inAttachments = line.rfind("X-Hongyan-Attachments:", 0) == 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  switch (input.Choice(3)) {
    case 0:
      CheckLink(input.Rest());
      break;
    case 1:
      CheckRelabel(input.Rest());
      break;
    default:
      CheckDraft(input);
      break;
  }
  return 0;
}
