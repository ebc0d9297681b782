#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "reader/IdMessageReader.h"

// A received message as the message view shows it, read from its file.
struct TMessageContent {
  TIdReadResult Result;
  std::string Raw;  // the file's bytes, for 檢視原始碼; cut at kRawShown
  bool RawCut = false;
  // The image parts that have a Content-ID, their decoded bytes by that
  // ID as written: what the HTML names as cid:ID. At most kImagesKept
  // bytes in all; images beyond are left out.
  std::map<std::string, std::string> Images;
};

constexpr size_t kImagesKept = 32 * 1024 * 1024;

constexpr size_t kRawShown = 8 * 1024 * 1024;

HONGYAN_DECLARE_EXCEPTION(EMessageFileError, EIdException);

// Reads the file through the reader. With a charset ("big5"), every text
// part is read in it whatever its label says: the view's charset menu for
// a mislabelled message. A Maildir file renamed meanwhile (its flags
// changed, moved from new/ to cur/) is read under its new name. Raises
// EMessageFileError when the file cannot be read (removed by another
// program, say).
TMessageContent ReadMessageFile(const std::string& path, const std::string& charset = {});

// raw with the charset parameter of every text part's Content-Type set to
// charset (added where missing); nothing else changes.
std::string RelabelTextCharset(std::string_view raw, std::string_view charset);

// Saves the message's attachments into folder under the reader's safe
// names, never over an existing file; only: the attachment's index, or -1
// for all. The files' paths, in the message's order.
std::vector<std::string> SaveAttachments(const std::string& path, const std::string& folder,
                                         int only = -1);
