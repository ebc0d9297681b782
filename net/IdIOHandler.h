#pragma once

#include <cstdint>
#include <string>

#include "net/IdComponent.h"
#include "platform/IdException.h"

// Exceptions that end an operation without being a fault to report.
HONGYAN_DECLARE_EXCEPTION(EIdSilentException, EIdException);
// "Connection Closed Gracefully.": the peer closed the connection.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
// "Disconnected.": a transport receive or send on a closed socket.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdClosedSocket, EIdException);

// The transport under a connection: connects, waits for data, and moves
// raw bytes. Each receive or send is one system call; the connection does
// the chunking and buffering.
class TIdIOHandler : public TIdComponent {
 public:
  virtual void NotifyAccepted() {}
  // Closes the connection if it is open; afterwards TransportConnected is
  // false.
  virtual void CloseTransport() {}
  // Returns connected or raises. timeOut: -1 or 0 the default rule, -2 no
  // limit, else milliseconds. The local port range is tried when boundPort
  // is 0 and the range is set.
  virtual void ConnectTransport(const std::string& /*host*/, int /*port*/, int /*timeOut*/,
                                int /*clientPortMin*/, int /*clientPortMax*/, int /*boundPort*/,
                                const std::string& /*boundIP*/) {}
  virtual bool TransportConnected() = 0;
  virtual void OpenTransport() {}
  // Whether bytes or the peer's close can be read within milliseconds (-2
  // or any other negative value: no limit).
  virtual bool WaitReadable(int milliseconds) = 0;
  // One receive: the byte count, 0 when the peer closed, -1 on error.
  virtual int64_t ReceiveBytesRaw(void* buffer, int64_t length) = 0;
  // Whether a send can take bytes within milliseconds (negative: no
  // limit). A transport whose sends never wait need not override it.
  virtual bool WaitWritable(int /*milliseconds*/) { return true; }
  // One send: the byte count, -1 on error.
  virtual int64_t SendBytesRaw(const void* buffer, int64_t length) = 0;
  // The library's number of the last failed receive or send.
  virtual int LastErrorNumber() const = 0;
  // Small writes leave at once instead of waiting to be gathered (TCP's
  // Nagle delay off). Only a hint: a transport that cannot keeps the delay.
  virtual void SetNoDelay(bool /*value*/) {}
  // Ends a connect in progress, a wait for data and every further receive
  // or send with an error, so that the blocked operation unwinds. Safe from
  // the anti-freeze's pump inside that operation: the socket stays until
  // the connection closes it.
  virtual void Cancel() {}
};
