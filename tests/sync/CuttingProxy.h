#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// A TCP relay on a free port of 127.0.0.1 to a server's port that cuts
// the connection (both ways) once the server has sent cutAfter bytes
// through it: a client meets a lost connection at any chosen point of a
// dialogue, TLS or not. 0: never cuts. One connection at a time.
class TCuttingProxy {
 public:
  TCuttingProxy(int serverPort, uint64_t cutAfter);
  ~TCuttingProxy();
  TCuttingProxy(const TCuttingProxy&) = delete;
  TCuttingProxy& operator=(const TCuttingProxy&) = delete;

  int Port() const { return port_; }
  // Bytes the server sent through the relay, over all connections.
  uint64_t ServerBytes() const { return serverBytes_; }

 private:
  void Serve();
  void Relay(int client);

  int serverPort_;
  uint64_t cutAfter_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<uint64_t> serverBytes_{0};
  std::thread thread_;
};
