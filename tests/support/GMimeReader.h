#pragma once

#include <string>
#include <vector>

// What a mail program built on GMime 3 shows of a message, read through
// PyGObject by tests/support/gmime_reader.py. Every text is UTF-8.

struct TGMimeAddress {
  std::string Header;  // "From", "To", "Cc" or "Reply-To"
  std::string Name;
  std::string Address;
  bool operator==(const TGMimeAddress&) const = default;
};

struct TGMimeReading {
  std::string Subject;
  std::string Organization;
  std::vector<TGMimeAddress> Addresses;  // group members flattened, in order
  std::vector<std::string> Texts;        // decoded contents of the text parts
  std::vector<std::string> FileNames;    // of the parts that name a file
  std::vector<std::string> Warnings;     // "<code> <item>" for each parser warning
  std::string Error;                     // empty unless the reader failed

  // The display names of header's addresses, in order.
  std::vector<std::string> Names(const std::string& header) const;
};

// The readings of one message in GMime's loose and strict compliance modes
// (RFC 2047 words, addresses and parameters alike).
struct TGMimeReadings {
  TGMimeReading Loose;
  TGMimeReading Strict;
};

// Reads every message with one interpreter start; the result holds one
// entry per message, in order. Messages may be header blocks alone.
std::vector<TGMimeReadings> ReadWithGMime(const std::vector<std::string>& messages);
TGMimeReadings ReadWithGMime(const std::string& message);
