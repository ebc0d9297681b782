#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/StringList.h"

class TIdMessage;

// What a person composed: the fields of the compose window (or the options
// of the command-line sender), as byte strings in the process code page.
struct TComposedFields {
  std::string To;    // recipient list text
  std::string From;  // sender address text
  std::string Subject;
  std::string Cc;  // the window has no such box: empty there
  std::string Bcc;
  std::vector<std::string> Attachments;  // file paths, in order
  // The names the attachments are announced by, in the same order; where
  // none is given, the file-name part of the path.
  std::vector<std::string> AttachmentNames;
};

// A new message identifier "<time.random@domain>", never the same twice:
// the time in microseconds and 128 random bits from the operating system,
// both in base 32 (digits and lower-case letters); no text of the user's
// goes into the left part. The domain is that of senderAddress when it is
// a plain host name (letters, digits, hyphens and dots), else this
// machine's host name, else "localhost".
std::string NewMessageId(const std::string& senderAddress);

// Rebuilds message from the composed fields, the same way for every front
// end: clear, subject, sender, recipients, two text parts holding the body
// lines, content type "text/html", the body lines again as the message's own
// body, then one attachment part per file, and a new "Message-ID" among the
// extra headers (the library itself adds none). The files are not opened
// here.
//
// bodyLines is called for each text part and for the body; the window
// applies its formatting controls there first (the formatting can change
// where lines wrap). An address error ("@ Outside address") propagates and
// leaves the message as far as it got.
void FillComposedMessage(TIdMessage& message, const TComposedFields& fields,
                         const std::function<TStringList()>& bodyLines);
