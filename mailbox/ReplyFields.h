#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a reply or a forward is made from: the message as the store and the
// reader know it, all text in UTF-8.
struct TReplyAddress {
  std::string Name;
  std::string Address;
};

struct TReplySource {
  std::vector<TReplyAddress> From;
  std::vector<TReplyAddress> To;
  std::vector<TReplyAddress> Cc;
  std::vector<TReplyAddress> ReplyTo;
  std::string Subject;
  int64_t Date = 0;           // unix seconds; 0 when the message has none
  std::string MessageId;      // without angle brackets
  std::string InReplyTo;      // without angle brackets
  std::vector<std::string> References;  // without angle brackets, oldest first
  std::string Text;           // the plain text shown, LF line ends
  // Files holding the message's attachments, already saved; a forward
  // carries them on.
  std::vector<std::string> AttachmentFiles;
  // The message's own file, for a forward as an attachment.
  std::string MessageFile;
};

// What the compose window is opened with. Address lists are texts as the
// window's boxes take them ("名字 <a@example.com>, b@example.com").
struct TComposerFields {
  std::string To;
  std::string Cc;
  std::string Bcc;
  std::string Subject;
  std::string Body;
  std::string InReplyTo;   // "<id>" or empty
  std::string References;  // "<a> <b>" or empty
  std::vector<std::string> Attachments;  // file paths
};

enum class TReplyKind { Sender, All };

// The user's own addresses (compared without regard to case) are left out
// of a reply to all; a reply to the user's own message goes to its
// recipients.
TComposerFields ReplyFields(const TReplySource& source, TReplyKind kind,
                            const std::vector<std::string>& ownAddresses);

enum class TForwardKind { Inline, AsAttachment };

TComposerFields ForwardFields(const TReplySource& source, TForwardKind kind);

// "Re: " before the subject once, whatever reply prefixes it had.
std::string ReplySubject(const std::string& subject);
// "Fwd: " before the subject unless it is already a forward.
std::string ForwardSubject(const std::string& subject);

// Every line behind "> " (">" before a line already quoted or empty),
// after an attribution line "<date>，<name> 寫道：" naming the date in the
// local time zone.
std::string QuotedReplyText(const TReplySource& source);

// "2026-12-30 20:05" in the local time zone; empty for 0.
std::string LocalDateText(int64_t seconds);

// An address as a box shows it: "名字 <a@example.com>", the name quoted
// when it holds a comma or another special.
std::string AddressText(const TReplyAddress& address);
