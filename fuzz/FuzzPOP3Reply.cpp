// Reading POP3 answers: a status line and a multi-line answer (a message
// for RETR, a listing for UIDL) over a fake transport that delivers the
// fuzz input in chunks of fuzz-chosen sizes and then closes. A message
// must come out as a model working on the whole input gives it (dots
// unstuffed, CR LF made LF, every other byte kept); whatever the input, the
// reading ends in that text or in an EIdException, and a listing either
// parses or fails the same way. A session reads the greeting (and its APOP
// time stamp), the CAPA listing, STAT and LIST one after the other.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTransport.h"
#include "net/IdIOHandler.h"
#include "platform/Stream.h"
#include "pop3/IdPOP3.h"

namespace {

constexpr size_t kMaxStatusLine = 16384;

// The message text RETR must give for the whole input, or nothing when the
// reading must fail (no "+OK", a status line too long, no end mark).
std::optional<std::string> ModelMessage(std::string_view bytes) {
  const size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd > kMaxStatusLine) return std::nullopt;
  std::string_view status = bytes.substr(0, lineEnd);
  if (!status.empty() && status.back() == '\r') status.remove_suffix(1);
  if (status.substr(0, 3) != "+OK" || (status.size() > 3 && status[3] != ' ')) {
    return std::nullopt;
  }
  std::string text;
  size_t position = lineEnd + 1;
  for (;;) {
    const size_t end = bytes.find("\r\n", position);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(position, end - position);
    if (line == ".") return text;
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    text.append(line);
    text += '\n';
    position = end + 2;
  }
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FuzzPOP3Reply: %s\n", what);
    std::abort();
  }
}

// Greeting, CAPA, STAT and LIST on one input: each step either fails with
// an EIdException or gives what its reply holds.
void CheckSession(std::string_view bytes, const std::vector<size_t>& chunks) {
  TChunkedTransport transport(bytes, chunks, enClose, false);
  TIdPOP3 client;
  client.SetIOHandler(&transport);
  try {
    client.OpenConnection();
  } catch (const EIdException&) {
    return;
  }
  const std::string& greeting = client.Greeting();
  const std::string& stamp = client.APOPTimeStamp();
  Check(greeting.find('\n') == std::string::npos, "a line end in the greeting");
  Check(stamp.empty() || (stamp.size() > 2 && stamp.front() == '<' && stamp.back() == '>' &&
                          greeting.find(stamp) != std::string::npos &&
                          stamp.find('>') == stamp.size() - 1),
        "the time stamp is not the greeting's <...>");
  for (const std::string& capability : client.Capabilities().Lines()) {
    Check(capability.find('\n') == std::string::npos, "a line end in a capability");
  }
  try {
    const TIdPOP3Status status = client.Stat();
    Check(status.Count >= 0 && status.Size >= 0, "a negative STAT figure");
    for (const TIdPOP3ListEntry& entry : client.List()) {
      Check(entry.Number >= 0 && entry.Size >= 0, "a negative LIST figure");
    }
  } catch (const EIdException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  // 0: UIDL; 4 to 7: a session from the greeting on; else RETR.
  const size_t mode = input.Choice(8);
  const bool listing = mode == 0;
  std::vector<size_t> chunks(1 + input.Choice(4));
  for (size_t& chunk : chunks) chunk = 1 + input.Byte() * (input.Choice(8) == 0 ? 512 : 1);
  const std::string bytes(input.Rest());
  if (mode >= 4) {
    CheckSession(bytes, chunks);
    return 0;
  }

  TChunkedTransport transport(bytes, chunks);
  TIdPOP3 client;
  client.SetIOHandler(&transport);
  if (listing) {
    try {
      for (const TIdPOP3UIDLEntry& entry : client.UIDL()) {
        Check(!entry.UID.empty() && entry.UID.find_first_of(" \n") == std::string::npos,
              "a UID is empty or holds a separator");
      }
    } catch (const EIdException&) {
    }
    return 0;
  }
  const std::optional<std::string> expected = ModelMessage(bytes);
  TMemoryStream sink;
  try {
    client.Retrieve(1, sink);
  } catch (const EIdException&) {
    Check(!expected, "a complete message was refused");
    return 0;
  }
  Check(expected.has_value(), "an incomplete message was accepted");
  Check(std::string(sink.Memory(), static_cast<size_t>(sink.Size())) == *expected,
        "the message text differs from the model");
  return 0;
}
