/*
 * Relays one TCP connection at a time from a background thread and breaks it once the server's
 * bytes reach the limit. Serve() accepts clients and passes each to Relay(), which copies both
 * ways until an end closes, a write falls short or the limit is met. Both also poll a pipe through
 * which the destructor stops the thread.
 */
#include "tests/sync/CuttingProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/TestSupport.h"

TCuttingProxy::TCuttingProxy(int serverPort, uint64_t cutAfter)
    : serverPort_(serverPort), cutAfter_(cutAfter) {
  listener_ = ListenOnLoopback(4, 0, port_);
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
  // Started last, as the thread uses the listener and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

// The byte is never read from the pipe, so it ends Relay() and then still ends Serve() at its next
// poll.
TCuttingProxy::~TCuttingProxy() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TCuttingProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) Relay(client);
  }
}

void TCuttingProxy::Relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(serverPort_);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  char buffer[16384];
  bool open = true;
  while (open) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      open = got > 0 && ::write(server, buffer, static_cast<size_t>(got)) == got;
    }
    if (open && fds[1].revents != 0) {
      ssize_t got = ::read(server, buffer, sizeof buffer);
      if (got > 0 && cutAfter_ != 0) {
        // Passes on just the bytes up to the limit: with cutAfter_ 100 and 90 already sent, a read
        // of 50 forwards 10. The count spans connections, so once the limit is reached a later
        // client is cut at the server's first bytes, with got at 0.
        got = static_cast<ssize_t>(
            std::min<uint64_t>(static_cast<uint64_t>(got), cutAfter_ - serverBytes_));
      }
      open = got > 0 && ::write(client, buffer, static_cast<size_t>(got)) == got;
      if (got > 0) serverBytes_ += static_cast<uint64_t>(got);
      if (cutAfter_ != 0 && serverBytes_ >= cutAfter_) open = false;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(server);
  ::close(client);
}
