/*
 * Splits a message's text into header fields and a rest that is not parsed, lets callers query,
 * drop and append fields, and joins it all again. The constructor fills headers_, each entry
 * holding a name and its raw lines, and puts the empty line and the body into separatorAndBody_.
 * Text() concatenates the two in that order, so a parsed message without edits comes out byte for
 * byte. Reading goes through HeaderValues, which unfolds copies, and AddressesOfList, which picks
 * the addresses out of them; added fields go through AddHeader.
 */
#include "tools/ReadyMessage.h"

#include <algorithm>
#include <cctype>

#include "composer/ComposeMessage.h"
#include "message/IdCoderHeader.h"
#include "message/IdDateTime.h"
#include "message/IdEMailAddress.h"
#include "tools/ExitStatus.h"

namespace {

// The colon must follow the name directly: "Subject: x" passes, while "Subject : x" and "From joe
// Mon" stop at the space and fail.
bool IsHeaderLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

bool IsContinuationLine(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// A line of blanks does not match, so it counts as a continuation and leaves the header block
// open. The zero-length line of an empty text does not match either, which makes such a text all
// body.
bool IsEmptyLine(std::string_view line) {
  return line == "\n" || line == "\r\n";
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold from byte 128 up.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The line starting at start, its line end included.
std::string_view LineAt(const std::string& text, size_t start) {
  // The view points into text, which must outlive it unchanged. A last line without a line end
  // runs to the end of text.
  const size_t end = text.find('\n', start);
  return std::string_view(text).substr(start, end == std::string::npos ? end : end + 1 - start);
}

std::string Shown(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string shown(line.substr(0, 60));
  if (line.size() > 60) shown += "...";
  return shown;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last + 1 - first));
}

// Outside input never becomes more than one header line.
std::string OneLine(std::string text) {
  // A line break left in a name or value would start a header of its own. Each character is
  // replaced singly, so CR LF becomes two spaces.
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return text;
}

std::string QuotedIfNeeded(const std::string& name) {
  // Unquoted, the comma in Li, Wei would split the name into two list elements. Inside the quotes
  // only the quote and the backslash need escaping.
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return name;
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool HasEightBitBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// The charset of 8-bit bytes cannot be told from them: such a display name
// goes out as encoded words in the header charset, as the window's From
// does. Other names keep their bytes, quoted where they must be.
std::string FromValue(const std::string& fullName, const std::string& address) {
  if (fullName.empty()) return address;
  const std::string name = OneLine(fullName);
  if (!HasEightBitBytes(name)) return QuotedIfNeeded(name) + " <" + address + ">";
  TIdEMailAddressItem item;
  item.SetName(name);
  item.SetAddress(address);
  return EncodeAddressItem(item, DefaultHeaderCharset());
}

}  // namespace

TReadyMessage::TReadyMessage(std::string text) {
  const std::string_view first = LineAt(text, 0);
  if (first.size() >= 2 && first.substr(first.size() - 2) == "\r\n") lineEnd_ = "\r\n";
  // An empty first line still opens a header block, one without headers; Text() then adds no
  // second empty line.
  if (!IsHeaderLine(first) && !IsEmptyLine(first)) {
    separatorAndBody_ = std::move(text);
    return;
  }
  hasHeaderBlock_ = true;
  size_t start = 0;
  int lineNumber = 1;
  for (; start < text.size(); ++lineNumber) {
    const std::string_view line = LineAt(text, start);
    if (IsEmptyLine(line)) break;
    if (IsHeaderLine(line)) {
      headers_.push_back({std::string(line.substr(0, line.find(':'))), std::string(line)});
    } else if (IsContinuationLine(line)) {
      // back() is valid here: the first line is a header or empty, and an empty one ends the loop
      // at once.
      headers_.back().lines += line;
    } else {
      throw EIdSendMessageError(
          "line " + std::to_string(lineNumber) + " of the message, \"" + Shown(line) +
          "\", is neither a header (Name: value) nor its continuation, and no empty line "
          "comes before it to end the headers; nothing was sent.");
    }
    start += line.size();
  }
  // start is at the empty line, or at text.size() when the headers run to the end, which gives an
  // empty rest.
  separatorAndBody_ = text.substr(start);
}

std::vector<std::string> TReadyMessage::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const THeader& header : headers_) {
    if (!SameName(header.name, name)) continue;
    std::string unfolded;
    const std::string_view lines = header.lines;
    // Skips the name and its colon. Only CR and LF are dropped, so "a@x,\n\tb@x" reads as
    // "a@x,\tb@x".
    for (const char c : lines.substr(header.name.size() + 1)) {
      if (c != '\r' && c != '\n') unfolded += c;
    }
    values.push_back(Trimmed(unfolded));
  }
  return values;
}

bool TReadyMessage::HasHeader(std::string_view name) const {
  for (const THeader& header : headers_) {
    if (SameName(header.name, name)) return true;
  }
  return false;
}

void TReadyMessage::RemoveHeaders(std::string_view name) {
  std::erase_if(headers_, [&](const THeader& header) { return SameName(header.name, name); });
}

void TReadyMessage::AddHeader(std::string_view name, std::string_view value) {
  // The last header lacks a line end when the text stopped inside it; the new header would then
  // run on from its value. lines holds at least the name and colon, so back() is valid.
  if (!headers_.empty() && headers_.back().lines.back() != '\n') headers_.back().lines += lineEnd_;
  headers_.push_back({std::string(name), std::string(name) + ": " + OneLine(std::string(value)) +
                                             lineEnd_});
}

std::vector<std::string> TReadyMessage::Recipients() const {
  std::vector<std::string> recipients;
  // Sorted by header name, not by place in the message; duplicates stay.
  for (const char* name : {"To", "Cc", "Bcc"}) {
    for (const std::string& value : HeaderValues(name)) {
      for (std::string& address : AddressesOfList(value)) recipients.push_back(std::move(address));
    }
  }
  return recipients;
}

std::string TReadyMessage::FromAddress() const {
  // A From header that yields no address, such as "From: <>", is passed over for the next one.
  for (const std::string& value : HeaderValues("From")) {
    std::vector<std::string> addresses = AddressesOfList(value);
    if (!addresses.empty()) return addresses.front();
  }
  return {};
}

void TReadyMessage::AddMissingHeaders(const std::string& fromAddress, const std::string& fullName) {
  // A header that is there but empty counts as present. Without fromAddress no From is added, yet
  // Date and Message-ID still are.
  if (!HasHeader("From") && !fromAddress.empty()) {
    AddHeader("From", FromValue(fullName, fromAddress));
  }
  if (!HasHeader("Date")) AddHeader("Date", FormatInternetDate(Now(), false));
  if (!HasHeader("Message-ID")) AddHeader("Message-ID", NewMessageId(fromAddress));
}

void TReadyMessage::AddFrom(const std::string& addresses) {
  // Appends without looking for a From already there.
  if (!HasEightBitBytes(addresses)) {
    AddHeader("From", addresses);
    return;
  }
  TIdEMailAddressList list;
  list.SetAddressListText(OneLine(addresses));
  AddHeader("From", EncodeAddressText(list, DefaultHeaderCharset()));
}

std::string TReadyMessage::Text() const {
  std::string text;
  for (const THeader& header : headers_) text += header.lines;
  // Headers added to a message that had none need the empty line after them.
  if (!hasHeaderBlock_ && !headers_.empty()) text += lineEnd_;
  text += separatorAndBody_;
  return text;
}

std::vector<std::string> AddressesOfList(std::string_view list) {
  std::vector<std::string> addresses;
  std::string plain;  // the element outside comments and angle brackets
  std::string angle;  // the last <...> of the element
  bool hasAngle = false;
  const auto endElement = [&] {
    // Angle brackets win even when empty: "Bob <>" gives no address rather than "Bob". Empty
    // elements, as after a trailing comma, are dropped.
    std::string address = hasAngle ? angle : Trimmed(plain);
    // An obsolete source route, "<@relay:user@host>", is no part of the address.
    if (!address.empty() && address[0] == '@' && address.find(':') != std::string::npos)
      address = address.substr(address.find(':') + 1);
    address = Trimmed(address);
    if (!address.empty()) addresses.push_back(address);
    plain.clear();
    angle.clear();
    hasAngle = false;
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '"') {
      // A quoted string: a display name, or the quoted local part of an address.
      plain += c;
      // Separators inside quotes are copied without effect, so "B, C" <b@x> stays one element. A
      // backslash is copied together with the next character, so an escaped quote does not end the
      // string.
      for (++i; i < list.size() && list[i] != '"'; ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) plain += list[i++];
        plain += list[i];
      }
      plain += '"';
    } else if (c == '(') {
      int depth = 1;
      for (++i; i < list.size() && depth > 0; ++i) {
        if (list[i] == '\\') ++i;
        else if (list[i] == '(') ++depth;
        else if (list[i] == ')') --depth;
      }
      // The inner loop stops one past the closing parenthesis and the outer loop steps on again;
      // without this the next character would be lost.
      --i;
      plain += ' ';
    } else if (c == '<') {
      const size_t close = list.find('>', i);
      // Taken in one piece, so a comma in a source route does not split the element. Without a ">"
      // the rest of the list is the address.
      angle = std::string(list.substr(i + 1, close == std::string_view::npos ? close : close - i - 1));
      hasAngle = true;
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == ':') {
      // In "Team: a@x, b@x;" this drops "Team", and the semicolon ends the last member.
      plain.clear();  // the name of a group
    } else if (c == ',' || c == ';') {
      endElement();
    } else {
      plain += c;
    }
  }
  // The last element has no separator after it to end it.
  endElement();
  return addresses;
}
