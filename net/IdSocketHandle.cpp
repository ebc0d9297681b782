#include "net/IdSocketHandle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net/IdStack.h"

namespace {

constexpr int kHighestPort = 65535;

[[noreturn]] void RaiseSystemError(int systemError) {
  TIdStack::RaiseSocketError(TIdStack::TranslateSystemError(systemError));
}

void CheckPort(int port) {
  // A port outside the 16-bit range would be cut down to another port.
  if (port < 0 || port > kHighestPort) RaiseSystemError(EINVAL);
}

sockaddr_in MakeAddress(uint32_t networkAddress, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = networkAddress;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

void ReadAddress(const sockaddr_in& address, std::string& ip, int& port) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(address.sin_port);
}

// poll that resumes after signals with the time that is left; negative
// milliseconds wait without limit. Returns poll's result.
int PollFor(pollfd* fds, nfds_t count, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int wait = milliseconds < 0 ? -1 : milliseconds;
  for (;;) {
    const int result = ::poll(fds, count, wait);
    if (result >= 0 || errno != EINTR) return result;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
  }
}

int PendingSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

TIdSocketHandle::~TIdSocketHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void TIdSocketHandle::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ip_.clear();
  port_ = 0;
  peerIP_.clear();
  peerPort_ = 0;
}

void TIdSocketHandle::AllocateSocket() {
  Reset();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) throw EIdInvalidSocket("Cannot allocate socket.");
}

void TIdSocketHandle::Bind(const std::string& ip, int port) {
  CheckPort(port);
  uint32_t networkAddress = htonl(INADDR_ANY);
  if (!ip.empty() && !TIdStack::ParseIPv4Text(TIdStack::LookupHostAddress(ip), networkAddress)) {
    RaiseSystemError(EINVAL);
  }
  bool bound = false;
  if (port == 0 && clientPortMin_ > 0 && clientPortMin_ <= clientPortMax_) {
    CheckPort(clientPortMax_);
    for (int candidate = clientPortMin_; !bound && candidate <= clientPortMax_; ++candidate) {
      bound = TryBind(networkAddress, candidate);
    }
  } else {
    bound = TryBind(networkAddress, port);
  }
  if (!bound) {
    throw EIdCouldNotBindSocket("Could not bind socket. Address and port are already in use.");
  }
  UpdateBindings();
}

// False only when the address and port are taken; other failures raise.
bool TIdSocketHandle::TryBind(uint32_t networkAddress, int port) {
  const sockaddr_in address = MakeAddress(networkAddress, port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno == EADDRINUSE) return false;
  RaiseSystemError(errno);
}

void TIdSocketHandle::SetPeer(const std::string& ip, int port) {
  CheckPort(port);
  peerIP_ = ip;
  peerPort_ = port;
}

void TIdSocketHandle::SetNoDelay(bool value) {
  const int flag = value ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag) != 0) {
    RaiseSystemError(errno);
  }
}

void TIdSocketHandle::Connect() {
  uint32_t networkAddress = 0;
  if (!TIdStack::ParseIPv4Text(peerIP_, networkAddress)) RaiseSystemError(EINVAL);
  const sockaddr_in address = MakeAddress(networkAddress, peerPort_);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  int error = errno;
  if (error == EINTR) {
    // An interrupted connect goes on in the background; wait for its end.
    pollfd writable{fd_, POLLOUT, 0};
    PollFor(&writable, 1, -1);
    error = PendingSocketError(fd_);
    if (error == 0) return;
  }
  RaiseSystemError(error);
}

int TIdSocketHandle::ConnectUntilWoken(int wakeFd) {
  uint32_t networkAddress = 0;
  if (!TIdStack::ParseIPv4Text(peerIP_, networkAddress)) {
    return TIdStack::TranslateSystemError(EINVAL);
  }
  const sockaddr_in address = MakeAddress(networkAddress, peerPort_);
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
  }
  if (error == EINPROGRESS || error == EINTR) {
    pollfd waits[2] = {{fd_, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    PollFor(waits, 2, -1);
    error = waits[1].revents != 0 ? -1 : PendingSocketError(fd_);
  }
  ::fcntl(fd_, F_SETFL, flags);
  if (error <= 0) return error;
  return TIdStack::TranslateSystemError(error);
}

void TIdSocketHandle::UpdateBindings() {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ReadAddress(address, ip_, port_);
  }
  length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ReadAddress(address, peerIP_, peerPort_);
  }
}

bool TIdSocketHandle::Readable(int milliseconds) {
  pollfd readable{fd_, POLLIN, 0};
  const int result = PollFor(&readable, 1, milliseconds);
  // A failed wait counts as readable, so the receive that follows reports
  // the error.
  return result != 0;
}

int64_t TIdSocketHandle::Receive(void* buffer, int64_t length) {
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer, static_cast<size_t>(length), 0);
    if (received >= 0) return received;
    if (errno != EINTR) return Failed();
  }
}

bool TIdSocketHandle::Writable(int milliseconds) {
  pollfd writable{fd_, POLLOUT, 0};
  // As for reading: a failed wait lets the send that follows report it.
  return PollFor(&writable, 1, milliseconds) != 0;
}

int64_t TIdSocketHandle::Send(const void* buffer, int64_t length) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away gives an error, never a
    // SIGPIPE that would end the process. MSG_DONTWAIT: a send takes what
    // fits and returns, so a caller that waited for room with a time-out is
    // not held without limit for the rest of its block.
    const ssize_t sent =
        ::send(fd_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Writable(-1);
    } else if (errno != EINTR) {
      return Failed();
    }
  }
}

int64_t TIdSocketHandle::Failed() {
  lastError_ = TIdStack::TranslateSystemError(errno);
  return -1;
}

void TIdSocketHandle::CloseSocket() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
}
