/*
 * Builds a mail message from composed fields and gives it a fresh identifier. FillComposedMessage
 * empties the message, sets headers, adds text parts and attachments, and calls NewMessageId last,
 * since that needs the sender address parsed earlier. NewMessageId joins the clock reading and
 * random bytes, written in base 32, to the domain MessageIdDomain picks.
 */
#include "composer/ComposeMessage.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "message/IdMessage.h"
#include "platform/IdException.h"

namespace {

// Letters, digits and hyphens in dot-separated labels: what the right part
// of a message identifier may hold without quoting.
bool IsPlainHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
  char previous = '.';
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // A dot passes only after a character other than a dot, so "a..b" is refused.
    if (!letterOrDigit && c != '-' && !(c == '.' && previous != '.')) return false;
    previous = c;
  }
  return true;
}

std::string MessageIdDomain(const std::string& senderAddress) {
  const size_t at = senderAddress.rfind('@');
  if (at != std::string::npos) {
    const std::string domain = senderAddress.substr(at + 1);
    if (IsPlainHostName(domain)) return domain;
  }
  // The zeroed array and the size less one keep the name terminated even when all 255 bytes are
  // written.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && IsPlainHostName(host)) return host;
  return "localhost";
}

// Digits of base 32, so that the identifier stays short enough for its
// header line to keep within 78 columns with a domain of usual length.
constexpr char kBase32Digits[] = "0123456789abcdefghijklmnopqrstuv";

void AppendBase32(std::string& text, uint64_t value) {
  // Thirteen digits hold any 64-bit value, as 12 digits of 5 bits cover only 60. They come out
  // lowest first, hence the reversed append; zero gives "0".
  char digits[13];
  int count = 0;
  do {
    digits[count++] = kBase32Digits[value & 31];
    value >>= 5;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

// Writes the bytes as one bit stream, highest bit first. At most 4 bits wait between bytes, so
// bits shifted off the top are already written. Sixteen bytes give 25 digits and 3 bits over,
// padded with two zero bits into a 26th.
void AppendBase32(std::string& text, const unsigned char* bytes, size_t count) {
  unsigned bits = 0;
  int held = 0;
  for (size_t i = 0; i < count; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 5) {
      held -= 5;
      text += kBase32Digits[(bits >> held) & 31];
    }
  }
  if (held > 0) text += kBase32Digits[(bits << (5 - held)) & 31];
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop continues
// after what is filled; other errors throw.
void FillRandom(unsigned char* bytes, size_t count) {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EIdException("No random bytes for the Message-ID");
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace

std::string NewMessageId(const std::string& senderAddress) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  unsigned char random[16];
  FillRandom(random, sizeof random);
  std::string id = "<";
  AppendBase32(id, static_cast<uint64_t>(micros.count()));
  id += '.';
  AppendBase32(id, random, sizeof random);
  return id + "@" + MessageIdDomain(senderAddress) + ">";
}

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
  for (size_t index = 0; index < fields.Attachments.size(); ++index) {
    auto& attachment = message.Parts().Add<TIdAttachment>(fields.Attachments[index]);
    // The name list may be shorter: with three files and one name, only the first file's name is
    // set here.
    if (index < fields.AttachmentNames.size()) {
      attachment.SetAttachmentName(fields.AttachmentNames[index]);
    }
  }
  // Large providers refuse mail without one.
  message.ExtraHeaders().SetHeaderValue("Message-ID", NewMessageId(message.From().Address()));
}
