/*
 * Turns the fields of a compose window into the text of a draft message and back. DraftMessageText
 * writes the headers, encoding what is not ASCII, then a blank line and the body as UTF-8.
 * DraftFields takes addresses, subject and body from the parsed message, and reads the remaining
 * headers from the raw text through RawHeader. Attachments are not embedded: a private header
 * lists their paths as percent-encoded file URLs, so the two functions must agree on its name and
 * layout.
 */
#include "mailbox/DraftMessage.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "mailbox/MailtoLink.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and '=' fills up a short last group: "A" (0x41) gives
// "QQ==".
std::string Base64(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
  }
  return out;
}

// Control characters, tab and DEL among them, count as not plain, so text holding them gets
// encoded.
bool PlainAscii(std::string_view text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x7f || byte < 0x20) return false;
  }
  return true;
}

// Header text on one line: line breaks from a box never start a header.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Each address's display name encoded where it is not ASCII.
std::string EncodedAddressList(const std::string& list) {
  std::string out;
  size_t at = 0;
  // Blank items are dropped: "a,,b" gives "a, b". Moving at forward before the test keeps a
  // skipped item from being read again.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    at = comma + 1;
    const size_t start = item.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    item = item.substr(start);
    const size_t open = item.rfind('<');
    // Only the part before '<' is encoded; the address itself must stay readable to mail programs.
    // An item without a name passes unchanged.
    if (open != std::string::npos && open > 0 && !PlainAscii(item.substr(0, open))) {
      std::string name = item.substr(0, open);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      item = EncodedHeaderWords(name) + " " + item.substr(open);
    }
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string PercentEncoded(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // A blank is not plain and becomes "%20", so no path contains the blanks that separate entries
    // in the attachment header. A UTF-8 character is written byte by byte: "é" gives "%C3%A9".
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '_' ||
                       byte == '.' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// The unfolded value of the first header field called name in the header
// block of raw.
std::string RawHeader(const std::string& raw, const std::string& name) {
  std::string value;
  bool inField = false;
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find('\n', at);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A blank line ends the headers, so text in the body that looks like a header is not taken for
    // one.
    if (line.empty()) break;
    // A continuation line is appended with its leading blank, which keeps folded words apart.
    if (inField && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
      continue;
    }
    // The field ends at the first line that does not continue it, so a second field of the same
    // name is ignored.
    if (inField) break;
    // The colon must follow the name directly, so a longer name with the same beginning does not
    // match. Case makes no difference.
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        inField = true;
        value = line.substr(name.size() + 1);
      }
    }
  }
  const size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}

std::string AddressListText(const std::vector<TIdReadAddress>& list) {
  std::vector<TReplyAddress> addresses;
  std::string text;
  for (const TIdReadAddress& address : list) {
    if (!text.empty()) text += ", ";
    text += AddressText({address.Name, address.Address});
  }
  return text;
}

}  // namespace

// ASCII text is returned as it is; other text becomes Base64 encoded words. 45 bytes give 60
// characters, and with the 12 around them 72, within the 75 that RFC 2047 allows for a word.
std::string EncodedHeaderWords(const std::string& text) {
  if (PlainAscii(text)) return text;
  // Words of at most 45 bytes, never splitting a UTF-8 character.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + 45);
    // Steps back while the cut would fall on a UTF-8 continuation byte. With four-byte characters
    // the cut moves from 45 to 44, after eleven whole ones.
    while (end < text.size() && end > at &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    // Decoders drop the blank between neighbouring encoded words, so it adds nothing to the text.
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + Base64(std::string_view(text).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// Builds the whole message with bare "\n" line ends; date is in seconds since 1970. Empty optional
// headers are left out, while Subject is written even when empty.
std::string DraftMessageText(const TComposerFields& fields, int64_t date) {
  std::string text;
  const std::time_t time = static_cast<std::time_t>(date);
  // Broken down as UTC to agree with the fixed "+0000" in the format.
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char dateText[64];
  std::strftime(dateText, sizeof dateText, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  text += "Date: " + std::string(dateText) + "\n";
  if (!fields.To.empty()) text += "To: " + EncodedAddressList(OneLine(fields.To)) + "\n";
  if (!fields.Cc.empty()) text += "Cc: " + EncodedAddressList(OneLine(fields.Cc)) + "\n";
  // Kept in the draft so that DraftFields can restore it when the draft is opened again.
  if (!fields.Bcc.empty()) text += "Bcc: " + EncodedAddressList(OneLine(fields.Bcc)) + "\n";
  text += "Subject: " + EncodedHeaderWords(OneLine(fields.Subject)) + "\n";
  if (!fields.InReplyTo.empty()) text += "In-Reply-To: " + OneLine(fields.InReplyTo) + "\n";
  if (!fields.References.empty()) text += "References: " + OneLine(fields.References) + "\n";
  if (!fields.Attachments.empty()) {
    text += "X-Hongyan-Attachments:";
    // Each URL stands on its own line, and the leading blank makes that line a continuation of the
    // header. RawHeader joins them again with the blanks between.
    for (const std::string& path : fields.Attachments) text += "\n file://" + PercentEncoded(path);
    text += "\n";
  }
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=utf-8\n";
  // The second line break is the blank line that separates headers from body.
  text += "Content-Transfer-Encoding: 8bit\n\n";
  text += fields.Body;
  if (!fields.Body.empty() && fields.Body.back() != '\n') text += '\n';
  return text;
}

TComposerFields DraftFields(const TIdReadResult& read, const std::string& raw) {
  TComposerFields fields;
  fields.To = AddressListText(read.To);
  fields.Cc = AddressListText(read.Cc);
  fields.Bcc = RawHeader(raw, "Bcc");
  fields.Subject = read.Subject;
  for (const TIdReadText& text : read.Texts) {
    if (text.ContentType == "text/plain") {
      fields.Body = text.Text;
      // The first plain text part becomes the body; further ones are ignored, and with none the
      // body stays empty.
      break;
    }
  }
  fields.InReplyTo = RawHeader(raw, "In-Reply-To");
  fields.References = RawHeader(raw, "References");
  const std::string attachments = RawHeader(raw, "X-Hongyan-Attachments");
  size_t at = 0;
  while ((at = attachments.find("file://", at)) != std::string::npos) {
    size_t end = attachments.find_first_of(" \t", at);
    if (end == std::string::npos) end = attachments.size();
    fields.Attachments.push_back(PercentDecode(attachments.substr(at + 7, end - at - 7)));
    at = end;
  }
  return fields;
}
