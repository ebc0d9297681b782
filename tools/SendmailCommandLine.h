#pragma once

#include <optional>
#include <string>
#include <vector>

// What the traditional sendmail command line asks for, as mail readers,
// cron and mail(1) write it: "-oi -f me@example.org -- you@example.org".
struct TSendmailRequest {
  // -t: recipients also from the message's To, Cc and Bcc.
  bool ReadRecipients = false;
  // -f ADDR: the envelope sender.
  std::optional<std::string> EnvelopeFrom;
  // -F NAME: the name for a From header that has to be added.
  std::optional<std::string> FullName;
  // The arguments that are no options.
  std::vector<std::string> Recipients;
};

// Parses the arguments after the program name. Values may be attached or
// separate ("-fme@example.org", "-f me@example.org"); "--" ends the
// options. -i, -oi, -oem, -odi, -bm and every other -o… and -B… are taken
// and ignored: they ask for what is done anyway or for nothing that
// matters here (standard input is always read to its end: a line of one
// dot never ends the message). Any other option raises EIdSendUsageError.
TSendmailRequest ParseSendmailCommandLine(const std::vector<std::string>& arguments);
