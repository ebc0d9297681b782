#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mailbox/ReplyFields.h"

// The fields of a mailto: link: the addresses before "?", then the to, cc,
// bcc, subject and body fields (names without regard to case), each
// percent-decoded as UTF-8 bytes ("+" stays a plus). Other fields are
// ignored, so a link sets no header of its own choosing; line breaks and
// other control characters are taken out of every field but the body, whose
// line ends become LF. Nothing for a text that is no mailto: link.
std::optional<TComposerFields> ParseMailtoLink(std::string_view link);

// %XX decoded; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);
