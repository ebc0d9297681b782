#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/IdIOHandler.h"
#include "platform/CodePage.h"
#include "platform/SystemLocale.h"
#include "tests/support/TestSupport.h"

// A transport that is always connected and keeps every block it is given,
// so a test sees exactly what a connection sends and in which pieces.
class TCaptureTransport : public TIdIOHandler {
 public:
  bool TransportConnected() override { return connected; }
  void CloseTransport() override { connected = false; }
  bool WaitReadable(int) override { return false; }
  int64_t ReceiveBytesRaw(void*, int64_t) override { return 0; }
  int64_t SendBytesRaw(const void* buffer, int64_t length) override {
    blocks.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(length));
    return length;
  }
  int LastErrorNumber() const override { return 0; }

  std::string All() const {
    std::string all;
    for (const std::string& block : blocks) all += block;
    return all;
  }

  bool connected = true;
  std::vector<std::string> blocks;
};

// The lines of text split at CR LF; a text that ends in CR LF gives no
// empty last line.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The lines after the header block's empty line.
inline std::vector<std::string> BodyLines(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? std::vector<std::string>{} : SplitLines(text.substr(end + 4));
}
