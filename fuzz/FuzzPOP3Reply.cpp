// Reading POP3 answers: a status line and a multi-line answer (a message
// for RETR, a listing for UIDL) over a fake transport that delivers the
// fuzz input in chunks of fuzz-chosen sizes and then closes. A message
// must come out as a model working on the whole input gives it (dots
// unstuffed, CR LF made LF, every other byte kept); whatever the input, the
// reading ends in that text or in an EIdException, and a listing either
// parses or fails the same way.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "net/IdIOHandler.h"
#include "platform/Stream.h"
#include "pop3/IdPOP3.h"

namespace {

class TChunkedTransport : public TIdIOHandler {
 public:
  TChunkedTransport(std::string_view bytes, std::vector<size_t> chunkSizes)
      : bytes_(bytes), chunkSizes_(std::move(chunkSizes)) {}

  bool TransportConnected() override { return connected_; }
  void CloseTransport() override { connected_ = false; }
  bool WaitReadable(int) override { return true; }

  int64_t ReceiveBytesRaw(void* buffer, int64_t length) override {
    if (position_ == bytes_.size()) return 0;
    const size_t chunk = chunkSizes_[chunk_++ % chunkSizes_.size()];
    const size_t n = std::min({chunk, bytes_.size() - position_, static_cast<size_t>(length)});
    bytes_.copy(static_cast<char*>(buffer), n, position_);
    position_ += n;
    return static_cast<int64_t>(n);
  }

  int64_t SendBytesRaw(const void*, int64_t length) override { return length; }
  int LastErrorNumber() const override { return 0; }

 private:
  std::string_view bytes_;
  std::vector<size_t> chunkSizes_;
  size_t chunk_ = 0;
  size_t position_ = 0;
  bool connected_ = true;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const bool listing = input.Choice(4) == 0;
  std::vector<size_t> chunks(1 + input.Choice(4));
  for (size_t& chunk : chunks) chunk = 1 + input.Byte() * (input.Choice(8) == 0 ? 512 : 1);
  const std::string bytes(input.Rest());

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
