#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/TestSupport.h"

// A port on 127.0.0.1 whose connects get no answer: a listener that never
// accepts, its backlog of 0 filled by one connection, so the system drops
// every further connection request and a client keeps waiting.
class TUnansweredPort {
 public:
  TUnansweredPort() {
    listener_ = ListenOnLoopback(0, 0, port_);
    const sockaddr_in address = LoopbackAddress(port_);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Connected means queued: from now on the queue is full.
    pollfd connected{filler_, POLLOUT, 0};
    if (::poll(&connected, 1, 5000) != 1) throw std::runtime_error("filler did not connect");
  }
  ~TUnansweredPort() {
    ::close(filler_);
    ::close(listener_);
  }
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;

  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};
