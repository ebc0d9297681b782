#pragma once

#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "net/IdIntercept.h"
#include "platform/IdException.h"

// The compressed stream broke (bad data, a zlib failure).
HONGYAN_DECLARE_EXCEPTION(EIdIMAPCompressError, EIdException);

// COMPRESS=DEFLATE as a stage of the connection: what the client sends is
// deflated (raw, each block flushed so the server can read it at once),
// what arrives is inflated. It sits above TLS, as the connection's
// intercept sees the bytes TLS has already unwrapped.
class TIdIMAPCompressIntercept : public TIdConnectionIntercept {
 public:
  TIdIMAPCompressIntercept();
  ~TIdIMAPCompressIntercept() override;
  TIdIMAPCompressIntercept(const TIdIMAPCompressIntercept&) = delete;
  TIdIMAPCompressIntercept& operator=(const TIdIMAPCompressIntercept&) = delete;

  void InterceptReceive(TStream& stream) override;
  void InterceptSend(TStream& stream) override;

  // Inflates compressed bytes (those that arrived before the stage was in
  // place, or a receive): at most kMaxInflatedStep bytes of text come out
  // per call, whatever the ratio; the rest of the input is held until
  // InflateMore, so a hostile server's small packet cannot fill memory.
  static constexpr size_t kMaxInflatedStep = 256 * 1024;
  std::string Inflate(std::string_view compressed);
  // Whether held input (or zlib's own) may give more text without new bytes.
  bool HasMore() const { return heldPosition_ < held_.size() || outputFull_; }
  std::string InflateMore() { return Inflate({}); }
  std::string Deflate(std::string_view plain);
  // Bytes in and out, for the trace.
  uint64_t CompressedIn() const { return inflater_.total_in; }
  uint64_t PlainIn() const { return inflater_.total_out; }

 private:
  static void Replace(TStream& stream, const std::string& bytes);

  z_stream inflater_{};
  z_stream deflater_{};
  std::unique_ptr<char[]> outBlock_;  // zlib's output, before it is appended
  std::string held_;  // compressed input not yet given to zlib
  size_t heldPosition_ = 0;
  bool outputFull_ = false;  // the last step stopped at its bound
  bool ended_ = false;
};
