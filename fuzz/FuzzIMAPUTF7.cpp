// Modified UTF-7 folder names, as a server sends them and as the client
// makes them. A name that decodes gives UTF-8 that encodes and decodes
// back to itself; any UTF-8 text encodes to printable ASCII that decodes
// back to the text; anything else is an EIdIMAPUTF7Error, never a crash.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "imap/IdIMAPUTF7.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FuzzIMAPUTF7: %s\n", what);
    std::abort();
  }
}

bool PrintableAscii(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::string utf8 = IMAPUTF7Decode(bytes);
    const std::string again = IMAPUTF7Encode(utf8);
    Check(PrintableAscii(again), "an encoded name holds more than printable ASCII");
    Check(IMAPUTF7Decode(again) == utf8, "a decoded name does not survive a round trip");
  } catch (const EIdIMAPUTF7Error&) {
  }
  try {
    const std::string encoded = IMAPUTF7Encode(bytes);
    Check(PrintableAscii(encoded), "an encoded name holds more than printable ASCII");
    Check(IMAPUTF7Decode(encoded) == bytes, "UTF-8 does not survive a round trip");
  } catch (const EIdIMAPUTF7Error&) {
  }
  return 0;
}
