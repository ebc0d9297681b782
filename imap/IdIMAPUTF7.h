#pragma once

#include <string>
#include <string_view>

#include "platform/IdException.h"

// Text that is not modified UTF-7 (or, to encode, not UTF-8).
HONGYAN_DECLARE_EXCEPTION(EIdIMAPUTF7Error, EIdException);

// A folder name in IMAP's modified UTF-7: printable ASCII as it is ("&" as
// "&-"), every other run as "&" + modified Base64 of its UTF-16 + "-";
// "台北" becomes "&U,BTFw-". Raises EIdIMAPUTF7Error for bytes that are not
// UTF-8.
std::string IMAPUTF7Encode(std::string_view utf8);
// The other way; raises EIdIMAPUTF7Error for a name that is not modified
// UTF-7 (bad Base64, an unpaired surrogate, a run left open, 8-bit bytes,
// or an encoded run that holds printable ASCII).
std::string IMAPUTF7Decode(std::string_view imap);
