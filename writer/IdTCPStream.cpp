/*
 * Adapts stream calls to the connection, returning a positive count whole unless the connection's
 * call throws.
 */
#include "writer/IdTCPStream.h"

int64_t TIdTCPStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  connection_.ReadBytes(buffer, count);
  return count;
}

int64_t TIdTCPStream::Write(const void* buffer, int64_t count) {
  // A zero or negative count never reaches the connection.
  if (count <= 0) return 0;
  connection_.WriteBytes(buffer, count);
  return count;
}

int64_t TIdTCPStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) {
  return -1;
}
