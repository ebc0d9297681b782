#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/IdException.h"

HONGYAN_DECLARE_EXCEPTION(EIdSocketHandleError, EIdException);
// "Could not bind socket. Address and port are already in use."
HONGYAN_DECLARE_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
// "Cannot allocate socket."
HONGYAN_DECLARE_EXCEPTION(EIdInvalidSocket, EIdException);

// One IPv4 or IPv6 stream socket with its local and peer addresses. The handle owns
// the socket: destroying or resetting the handle closes a socket it still
// holds.
class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  int ClientPortMin() const { return clientPortMin_; }
  void SetClientPortMin(int value) { clientPortMin_ = value; }
  int ClientPortMax() const { return clientPortMax_; }
  void SetClientPortMax(int value) { clientPortMax_ = value; }
  // The local address and port, known after binding and connecting.
  const std::string& IP() const { return ip_; }
  int Port() const { return port_; }
  const std::string& PeerIP() const { return peerIP_; }
  int PeerPort() const { return peerPort_; }

  bool Opened() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  // The library's number of the last failed receive, send or wait.
  int LastError() const { return lastError_; }

  // Not open, no addresses.
  void Reset();
  // A new stream socket of family (AF_INET or AF_INET6), closing any socket
  // still held.
  void AllocateSocket(int family = AF_INET);
  int Family() const { return family_; }
  // Binds to ip (empty: any) and port (0: any, or the first free port of
  // the client port range when one is set) and records the address used.
  void Bind(const std::string& ip, int port);
  // ip must be address text of the socket's family (IPv6 without brackets).
  void SetPeer(const std::string& ip, int port);
  void SetNoDelay(bool value);

  // Connects to the peer on the calling thread, blocking until the system
  // answers; raises EIdSocketError.
  void Connect();
  // Connects to the peer, giving up as soon as wakeFd becomes readable.
  // Returns 0 when connected, the library's error number when the connect
  // failed, -1 when it was given up.
  int ConnectUntilWoken(int wakeFd);
  // Records the local and peer address and port of the connected socket.
  void UpdateBindings();

  // Whether a receive would not block, within milliseconds (negative: no
  // limit).
  bool Readable(int milliseconds);
  int64_t Receive(void* buffer, int64_t length);
  // Whether a send can take at least one byte, within milliseconds
  // (negative: no limit).
  bool Writable(int milliseconds);
  // Sends what fits now, waiting without limit only while nothing fits.
  int64_t Send(const void* buffer, int64_t length);
  // Shuts the sending direction down and closes the socket.
  void CloseSocket();

 private:
  bool TryBind(sockaddr_storage& address, socklen_t length, int port);
  int64_t Failed();

  int fd_ = -1;
  int family_ = AF_INET;
  int clientPortMin_ = 0;
  int clientPortMax_ = 0;
  std::string ip_;
  int port_ = 0;
  std::string peerIP_;
  int peerPort_ = 0;
  int lastError_ = 0;
};
