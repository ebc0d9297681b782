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

// A socket address of family for IP text (empty: any address) and port;
// false when the text is not an address of that family.
bool MakeAddress(int family, const std::string& ip, int port, sockaddr_storage& address,
                 socklen_t& length) {
  address = {};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v6.sin6_addr = in6addr_any;
    length = sizeof v6;
    return ip.empty() || ::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_ANY);
  length = sizeof v4;
  return ip.empty() || TIdStack::ParseIPv4Text(ip, v4.sin_addr.s_addr);
}

void ReadAddress(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  }
  ip = text;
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

void TIdSocketHandle::AllocateSocket(int family) {
  Reset();
  family_ = family == AF_INET6 ? AF_INET6 : AF_INET;
  fd_ = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) throw EIdInvalidSocket("Cannot allocate socket.");
}

void TIdSocketHandle::Bind(const std::string& ip, int port) {
  CheckPort(port);
  std::string localIP;
  if (!ip.empty()) {
    localIP = family_ == AF_INET6 ? TIdStack::WithoutBrackets(ip) : TIdStack::LookupHostAddress(ip);
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!MakeAddress(family_, localIP, 0, address, length)) RaiseSystemError(EINVAL);
  bool bound = false;
  if (port == 0 && clientPortMin_ > 0 && clientPortMin_ <= clientPortMax_) {
    CheckPort(clientPortMax_);
    for (int candidate = clientPortMin_; !bound && candidate <= clientPortMax_; ++candidate) {
      bound = TryBind(address, length, candidate);
    }
  } else {
    bound = TryBind(address, length, port);
  }
  if (!bound) {
    throw EIdCouldNotBindSocket("Could not bind socket. Address and port are already in use.");
  }
  UpdateBindings();
}

// False only when the address and port are taken; other failures raise.
bool TIdSocketHandle::TryBind(sockaddr_storage& address, socklen_t length, int port) {
  const uint16_t networkPort = htons(static_cast<uint16_t>(port));
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = networkPort;
  } else {
    reinterpret_cast<sockaddr_in&>(address).sin_port = networkPort;
  }
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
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
  sockaddr_storage address{};
  socklen_t length = 0;
  if (peerIP_.empty() || !MakeAddress(family_, peerIP_, peerPort_, address, length)) {
    RaiseSystemError(EINVAL);
  }
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0) return;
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
  sockaddr_storage address{};
  socklen_t length = 0;
  if (peerIP_.empty() || !MakeAddress(family_, peerIP_, peerPort_, address, length)) {
    return TIdStack::TranslateSystemError(EINVAL);
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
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
  sockaddr_storage address{};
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
