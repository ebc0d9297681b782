#pragma once

// A fake transport for the fuzz targets that read a peer: it hands out
// the fuzz input in chunks of fuzz-chosen sizes (cycling through them) and
// then ends the stream as asked.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdStack.h"

enum TEnd { enClose, enAbort, enReset };  // how the peer ends the stream

class TChunkedTransport : public TIdIOHandler {
 public:
  TChunkedTransport(std::string_view bytes, std::vector<size_t> chunkSizes, TEnd end = enClose,
                    bool connected = true)
      : bytes_(bytes), chunkSizes_(std::move(chunkSizes)), end_(end), connected_(connected) {}

  void ConnectTransport(const std::string&, int, int, int, int, int, const std::string&) override {
    connected_ = true;
  }
  bool TransportConnected() override { return connected_; }
  void CloseTransport() override { connected_ = false; }
  bool WaitReadable(int) override { return true; }  // data or the end is always there

  int64_t ReceiveBytesRaw(void* buffer, int64_t length) override {
    if (position_ == bytes_.size()) {
      if (end_ == enClose) return 0;
      error_ = end_ == enAbort ? kIdErrConnectionAborted : kIdErrConnectionReset;
      return -1;
    }
    const size_t chunk = chunkSizes_[chunk_++ % chunkSizes_.size()];
    const size_t n = std::min({chunk, bytes_.size() - position_, static_cast<size_t>(length)});
    bytes_.copy(static_cast<char*>(buffer), n, position_);
    position_ += n;
    return static_cast<int64_t>(n);
  }

  int64_t SendBytesRaw(const void*, int64_t length) override { return length; }
  int LastErrorNumber() const override { return error_; }

 private:
  std::string_view bytes_;
  std::vector<size_t> chunkSizes_;
  size_t chunk_ = 0;
  size_t position_ = 0;
  TEnd end_;
  bool connected_ = true;
  int error_ = 0;
};
