/*
 * Turns a mailto: link into composer fields. The link is cut at "?", "&" and "=" while still
 * encoded and the pieces are percent-decoded afterwards, so an encoded separator stays part of its
 * value. Decoded text then passes through a one-line filter or, for the body, a line-end filter,
 * and addresses from repeated fields are joined with commas.
 */
#include "mailbox/MailtoLink.h"

#include <algorithm>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters change, whatever the C locale, so UTF-8 bytes of 0x80 and above pass
  // through untouched.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return lower;
}

// A header field's text on one line: controls become blanks, blanks at the
// ends go.
std::string OneLine(std::string text) {
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

std::string BodyText(const std::string& text) {
  std::string body;
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF and a lone CR both give one LF.
    if (text[i] == '\r') {
      body += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      body += text[i];
    }
  }
  return body;
}

void AppendList(std::string& list, const std::string& addresses) {
  // An empty field, as in "to=a&to=", would otherwise leave a trailing ", " in the list.
  if (addresses.empty()) return;
  if (!list.empty()) list += ", ";
  list += addresses;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits have to lie inside the text: "%4" at the end is copied as it stands, while "%41"
    // gives 4 * 16 + 1 = 65, an "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::optional<TComposerFields> ParseMailtoLink(std::string_view link) {
  if (Lower(link.substr(0, 7)) != "mailto:") return std::nullopt;
  link.remove_prefix(7);
  TComposerFields fields;
  const size_t question = link.find('?');
  AppendList(fields.To, OneLine(PercentDecode(link.substr(0, question))));
  if (question == std::string_view::npos) return fields;
  std::string_view query = link.substr(question + 1);
  // The first subject and the first body count, even when empty; later ones are dropped.
  bool haveSubject = false;
  bool haveBody = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = Lower(PercentDecode(pair.substr(0, equals)));
    // Decoding comes before OneLine, so a break written %0D%0A becomes blanks just like a literal
    // one.
    const std::string value = PercentDecode(pair.substr(equals + 1));
    if (name == "to") {
      AppendList(fields.To, OneLine(value));
    } else if (name == "cc") {
      AppendList(fields.Cc, OneLine(value));
    } else if (name == "bcc") {
      AppendList(fields.Bcc, OneLine(value));
    } else if (name == "subject" && !haveSubject) {
      fields.Subject = OneLine(value);
      haveSubject = true;
    } else if (name == "body" && !haveBody) {
      fields.Body = BodyText(value);
      haveBody = true;
    }
  }
  return fields;
}
