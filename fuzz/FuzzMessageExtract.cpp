// What the store's index keeps of a message, from any bytes: the reader
// with the charset guesser, the identifiers of In-Reply-To and References,
// the date, the HTML text and the snippet.
//
// Every text the index keeps is valid UTF-8 (the snippet is cut on a
// character's boundary), identifiers hold no blanks or angle brackets, and
// a message without a readable date takes the file's time.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "reader/IdCharsetDecoder.h"
#include "store/IdMessageExtract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TIdExtractedMessage extracted;
  ExtractMessageText(bytes, 1700000000, extracted);
  for (const std::string* text : {&extracted.Subject, &extracted.Snippet, &extracted.Body,
                                  &extracted.FromName, &extracted.InReplyTo}) {
    FUZZ_CHECK(IsValidUtf8(*text), "kept text is UTF-8");
  }
  FUZZ_CHECK(extracted.Snippet.size() <= 200, "snippet bounded");
  for (const std::string& id : extracted.References) {
    FUZZ_CHECK(!id.empty() && id.find_first_of(" <>") == std::string::npos, "bare identifier");
  }
  if (AsciiLower(bytes).find("date") == std::string::npos) {
    FUZZ_CHECK(extracted.Date == 1700000000, "no date: the file's time");
  }
  return 0;
}
