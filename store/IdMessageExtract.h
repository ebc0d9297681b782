#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/IdMessageReader.h"

// What the index keeps of one message file, read through the message
// reader: header fields for lists and threads, and the texts to search.

struct TIdExtractedMessage {
  int64_t Size = 0;
  int64_t Mtime = 0;  // seconds
  std::string MessageId;
  std::string InReplyTo;
  std::vector<std::string> References;
  int64_t Date = 0;  // unix seconds; the file's time when the message has none
  std::string FromName;
  std::string FromAddress;
  std::vector<TIdReadAddress> To;
  std::vector<TIdReadAddress> Cc;
  std::string Subject;
  std::vector<std::string> Attachments;
  std::string Snippet;
  TIdDefects Defects;
  // The searched columns' text (not yet folded).
  std::string FromText;
  std::string ToText;
  std::string CcText;
  std::string Body;
};

enum class TIdExtractStatus {
  Read,
  Vanished,    // gone before it could be read (renamed or removed meanwhile)
  Changed,     // its size or time changed while it was read
  NotAFile,    // a directory, device or the like
  Unreadable,  // reading it failed (an I/O error): to be tried again
};

// Files longer than this are read up to it (a defect says so): memory and
// time stay bounded for a 2 GiB file.
constexpr int64_t kMaxIndexedBytes = 16 * 1024 * 1024;

TIdExtractStatus ExtractMessage(const std::string& path, TIdExtractedMessage& extracted);

// The same from a message's bytes in memory; fileTime stands in for a
// missing or unreadable date.
void ExtractMessageText(std::string_view bytes, int64_t fileTime, TIdExtractedMessage& extracted);

// The identifiers between angle brackets of a References or In-Reply-To
// value, in order, without the brackets.
std::vector<std::string> MessageIdList(std::string_view value);

// "2026-12-15T09:05:03+08:00" as unix seconds; false when it is not one.
bool Rfc3339Seconds(std::string_view text, int64_t& seconds);
