#pragma once

#include <cstdint>

#include "net/IdTCPConnection.h"
#include "platform/Stream.h"

// A stream over a connection: what is written goes to the connection's
// WriteBytes at once, what is read comes from its ReadBytes. It cannot be
// positioned and has no size. The connection is not owned.
class TIdTCPStream : public TStream {
 public:
  explicit TIdTCPStream(TIdTCPConnection& connection) : connection_(connection) {}

  TIdTCPConnection& Connection() { return connection_; }

  // Waits for exactly count bytes under the connection's read time-out.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // -1 whatever is asked.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TIdTCPConnection& connection_;
};
