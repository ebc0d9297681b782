#pragma once

#include <string>

#include "mailbox/ReplyFields.h"
#include "reader/IdMessageReader.h"

// A draft as a message file in 草稿: the compose window's recipients,
// subject, text (UTF-8, 8bit) and thread headers, the attachment list as
// file URLs in X-Hongyan-Attachments, so that reopening it restores the
// window. Non-ASCII header text goes out as RFC 2047 encoded words.
std::string DraftMessageText(const TComposerFields& fields, int64_t date);

// The fields of a draft read back: what the reader decoded and the raw
// header block of its file (for the attachment list and thread headers).
TComposerFields DraftFields(const TIdReadResult& read, const std::string& raw);

// An RFC 2047 "B" encoded word sequence for text that is not plain ASCII;
// ASCII text as it is.
std::string EncodedHeaderWords(const std::string& text);
