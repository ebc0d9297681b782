/*
 * Builds the fields a compose window opens with, from a message already taken apart. ReplyFields
 * picks the recipients, then joins subject, quoted body and threading headers; ForwardFields makes
 * an inline copy or attaches the message's own file. Both lean on the small text helpers, which
 * keep no state between calls. Since names, addresses, subjects and identifiers come from received
 * mail, OneLine and Bracketed strip control characters before these reach the header fields.
 */
#include "mailbox/ReplyFields.h"

#include <algorithm>
#include <ctime>
#include <regex>

namespace {

// Text from a received header as a box's text: a line break or another
// control character decoded out of it becomes a blank.
std::string OneLine(std::string text) {
  // Bytes are compared as unsigned, so the bytes of UTF-8 characters, all 0x80 or above, stay as
  // they are.
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

// Lowers ASCII letters only, whatever the locale, and so never alters a byte inside a UTF-8
// character.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return text;
}

// Blank entries in own are passed over, so an unset address of the user's matches nothing.
bool IsOwn(const TReplyAddress& address, const std::vector<std::string>& own) {
  const std::string key = Lower(address.Address);
  return std::any_of(own.begin(), own.end(),
                     [&](const std::string& mine) { return !mine.empty() && Lower(mine) == key; });
}

// Adds each address not yet in list and not in skip.
void AddAddresses(std::vector<TReplyAddress>& list, const std::vector<TReplyAddress>& from,
                  const std::vector<std::string>& skip) {
  for (const TReplyAddress& address : from) {
    if (address.Address.empty() || IsOwn(address, skip)) continue;
    const bool present = std::any_of(list.begin(), list.end(), [&](const TReplyAddress& known) {
      return Lower(known.Address) == Lower(address.Address);
    });
    if (!present) list.push_back(address);
  }
}

std::vector<std::string> AddressesOf(const std::vector<TReplyAddress>& list) {
  std::vector<std::string> addresses;
  for (const TReplyAddress& address : list) addresses.push_back(address.Address);
  return addresses;
}

std::string ListText(const std::vector<TReplyAddress>& list) {
  std::string text;
  for (const TReplyAddress& address : list) {
    if (!text.empty()) text += ", ";
    text += AddressText(address);
  }
  return text;
}

// An identifier from a received message, as a header value: whatever it
// holds, no blank, control character or angle bracket gets through, so it
// never ends its header line or starts another.
std::string Bracketed(const std::string& id) {
  // Characters are dropped, not replaced: "<a b@x>" gives "<ab@x>". When nothing is left the
  // result is empty rather than "<>", which callers rely on to leave the identifier out.
  std::string bare;
  for (const char c : id) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7f && c != '<' && c != '>') bare += c;
  }
  return bare.empty() ? bare : "<" + bare + ">";
}

std::string ReferencesText(const TReplySource& source) {
  // The ancestors come first and the answered message last: references a and b with message c give
  // "<a> <b> <c>". In-Reply-To stands in for the ancestors only when there are no references.
  std::vector<std::string> ids = source.References;
  if (ids.empty() && !source.InReplyTo.empty()) ids.push_back(source.InReplyTo);
  if (!source.MessageId.empty()) ids.push_back(source.MessageId);
  std::string text;
  for (const std::string& id : ids) {
    const std::string bracketed = Bracketed(id);
    if (bracketed.empty()) continue;
    if (!text.empty()) text += ' ';
    text += bracketed;
  }
  return text;
}

std::string SenderName(const TReplySource& source) {
  if (source.From.empty()) return "(不明寄件人)";
  const TReplyAddress& sender = source.From.front();
  return sender.Name.empty() ? sender.Address : sender.Name;
}

bool StartsWithForwardPrefix(const std::string& subject) {
  // Five bytes hold either ASCII prefix. The cut may split a UTF-8 character, which does no harm
  // because this piece is compared with ASCII only.
  const std::string lower = Lower(subject.substr(0, 5));
  return lower.rfind("fwd:", 0) == 0 || lower.rfind("fw:", 0) == 0 ||
         subject.rfind("轉寄", 0) == 0;
}

}  // namespace

std::string AddressText(const TReplyAddress& raw) {
  const TReplyAddress address{OneLine(raw.Name), OneLine(raw.Address)};
  if (address.Name.empty()) return address.Address;
  const bool special = address.Name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
  std::string name = address.Name;
  // Without quotes, a comma in the name would read as the end of an address. Quotes and
  // backslashes inside are escaped: Li "Bo" becomes "Li \"Bo\"".
  if (special) {
    std::string quoted = "\"";
    for (const char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    name = quoted + "\"";
  }
  return name + " <" + address.Address + ">";
}

// Strips one prefix per round until none matches: "Re: RE[2]: 回覆：Fwd: x" loses three and becomes
// "Re: Fwd: x". The pattern works on bytes, so the full-width colon is an alternative in a group,
// not a member of a bracket set. An empty subject gives "Re: ".
std::string ReplySubject(const std::string& subject) {
  // Only reply prefixes go: a reply to a forward still says it was one.
  static const std::regex prefix(
      "^[ \t]*(((re|aw|sv)([\\[(][0-9]+[\\])])?[ \t]*)|回覆|回复|答覆|答复)[ \t]*(:|：)[ \t]*",
      std::regex::icase | std::regex::optimize);
  std::string rest = OneLine(subject);
  std::smatch match;
  while (std::regex_search(rest, match, prefix) && match.length(0) > 0) rest = match.suffix();
  const size_t start = rest.find_first_not_of(" \t");
  return "Re: " + (start == std::string::npos ? std::string() : rest.substr(start));
}

std::string ForwardSubject(const std::string& raw) {
  const std::string subject = OneLine(raw);
  return StartsWithForwardPrefix(subject) ? subject : "Fwd: " + subject;
}

std::string LocalDateText(int64_t seconds) {
  if (seconds == 0) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that cannot be converted is treated like a missing date; callers then leave the date
  // out.
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string QuotedReplyText(const TReplySource& source) {
  const std::string date = LocalDateText(source.Date);
  std::string text = (date.empty() ? std::string() : date + "，") + SenderName(source) + " 寫道：\n";
  std::string body = source.Text;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  size_t at = 0;
  // The bound is <= so that an empty body still gives one ">" line. With trailing newlines already
  // gone, "a\n\n>b\n" becomes "> a", ">" and ">>b".
  while (at <= body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += (line.empty() || line.front() == '>') ? ">" + line : "> " + line;
    text += '\n';
    at = end + 1;
  }
  return text;
}

// To comes from Reply-To if there is one, else from the message's own recipients when the user
// sent it, else from the sender. For a reply to all, Cc takes the remaining To and Cc addresses.
// Example: from ann to me and bob, copied to BOB and cy, gives To ann and Cc bob, cy.
TComposerFields ReplyFields(const TReplySource& source, TReplyKind kind,
                            const std::vector<std::string>& ownAddresses) {
  const bool fromSelf = !source.From.empty() && IsOwn(source.From.front(), ownAddresses);
  std::vector<TReplyAddress> to;
  if (!source.ReplyTo.empty()) {
    // Nothing is skipped here, so To keeps the user's own address if the message names it.
    AddAddresses(to, source.ReplyTo, {});
  } else if (fromSelf) {
    AddAddresses(to, source.To, {});
  } else {
    AddAddresses(to, source.From, {});
  }
  std::vector<TReplyAddress> cc;
  if (kind == TReplyKind::All) {
    // Whoever is already in To must not appear again in Cc, so those addresses join the user's own
    // in the skip list.
    std::vector<std::string> skip = ownAddresses;
    const std::vector<std::string> already = AddressesOf(to);
    skip.insert(skip.end(), already.begin(), already.end());
    AddAddresses(cc, source.To, skip);
    const std::vector<std::string> added = AddressesOf(cc);
    skip.insert(skip.end(), added.begin(), added.end());
    AddAddresses(cc, source.Cc, skip);
  }
  TComposerFields fields;
  fields.To = ListText(to);
  fields.Cc = ListText(cc);
  fields.Subject = ReplySubject(source.Subject);
  fields.Body = "\n\n" + QuotedReplyText(source);
  fields.InReplyTo = Bracketed(source.MessageId);
  fields.References = ReferencesText(source);
  return fields;
}

// The recipients and threading fields stay empty for both kinds.
TComposerFields ForwardFields(const TReplySource& source, TForwardKind kind) {
  TComposerFields fields;
  fields.Subject = ForwardSubject(source.Subject);
  // The attached file carries the whole message, so body and separate attachments stay empty.
  if (kind == TForwardKind::AsAttachment) {
    if (!source.MessageFile.empty()) fields.Attachments.push_back(source.MessageFile);
    return fields;
  }
  std::string body = "\n\n-------- 轉寄的郵件 --------\n";
  body += "主旨：" + source.Subject + "\n";
  const std::string date = LocalDateText(source.Date);
  if (!date.empty()) body += "日期：" + date + "\n";
  body += "寄件人：" + ListText(source.From) + "\n";
  body += "收件人：" + ListText(source.To) + "\n";
  if (!source.Cc.empty()) body += "副本：" + ListText(source.Cc) + "\n";
  body += "\n" + source.Text;
  if (!body.empty() && body.back() != '\n') body += '\n';
  fields.Body = body;
  fields.Attachments = source.AttachmentFiles;
  return fields;
}
