/*
 * Plays a prepared list of steps as a server on its own thread, so that a client under test meets
 * exact bytes, pauses and breaks. Steps are queued first; Start then launches Run, which accepts a
 * client, plays the steps, marks the script as done and goes on reading until the client closes or
 * the object is destroyed. The sockets are non-blocking, and waits on them go through WaitFor,
 * which also watches a stop pipe. Results that test threads read are guarded by mutex_, while the
 * connection, its TLS state and the pending bytes belong to the playing thread.
 */
#include "tests/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace {

// Setting the descriptor to -1 makes a second call harmless, so Run and the destructor can both
// close connection_.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The zeroed address leaves the port at 0, so bind picks a free one and getsockname, called after
// it, reads the choice back. The port comes in network byte order: the bytes 0x1F 0x90 become
// 8080. The caller owns the returned descriptor.
int ListenOnIPv6Loopback(int backlog, int flags, int& port) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (listener < 0) throw std::runtime_error("socket failed");
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    throw std::runtime_error("cannot listen on ::1");
  }
  port = ntohs(address.sin6_port);
  return listener;
}

// This looks at the oldest queued error and leaves it there, so the queue must be cleared before
// the call being diagnosed, as Handshake does.
std::string QueuedTLSError() {
  const unsigned long error = ERR_peek_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "no reason given";
}

}  // namespace

TScriptedPeer::TScriptedPeer(int family) {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  listenFd_ = family == AF_INET6 ? ListenOnIPv6Loopback(8, SOCK_NONBLOCK, port_)
                                 : ListenOnLoopback(8, SOCK_NONBLOCK, port_);
}

// The stop byte is never read back, so the pipe stays readable and each later WaitFor fails at
// once, whichever step is playing. The join must come before the closing, or the thread could poll
// descriptors that are closed or already reused.
TScriptedPeer::~TScriptedPeer() {
  const char stop = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  CloseFd(connection_);
  CloseFd(listenFd_);
  CloseFd(stopPipe_[0]);
  CloseFd(stopPipe_[1]);
}

// The playing thread walks steps_ without a lock, so steps must be added before Start; a later
// push_back could move the vector under that loop.
TScriptedPeer& TScriptedPeer::Add(TStep step) {
  steps_.push_back(std::move(step));
  return *this;
}

TScriptedPeer& TScriptedPeer::Send(std::string bytes) {
  return Add({TStepKind::Send, std::move(bytes)});
}

TScriptedPeer& TScriptedPeer::Trickle(std::string bytes, int pauseMs) {
  return Add({TStepKind::Trickle, std::move(bytes), pauseMs});
}

TScriptedPeer& TScriptedPeer::ExpectUntil(std::string terminator) {
  return Add({TStepKind::Expect, std::move(terminator)});
}

TScriptedPeer& TScriptedPeer::Sleep(int ms) {
  return Add({TStepKind::Sleep, "", ms});
}
TScriptedPeer& TScriptedPeer::Close() {
  return Add({TStepKind::Close, ""});
}
TScriptedPeer& TScriptedPeer::Reset() {
  return Add({TStepKind::Reset, ""});
}
TScriptedPeer& TScriptedPeer::Accept() {
  return Add({TStepKind::Accept, ""});
}
TScriptedPeer& TScriptedPeer::StartTLS(std::string certFile, std::string keyFile) {
  // The step's general fields are reused here: bytes carries the certificate path and more the key
  // path, while ms stays unused.
  return Add({TStepKind::StartTLS, std::move(certFile), 0, std::move(keyFile)});
}

void TScriptedPeer::Start() {
  thread_ = std::thread([this] { Run(); });
}

// True means that playing has ended, even early after a failed step. The predicate also covers a
// script that ended before this call.
bool TScriptedPeer::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
}

bool TScriptedPeer::WaitClientClosed(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return clientClosed_; });
}

std::string TScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> TScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string TScriptedPeer::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int TScriptedPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void TScriptedPeer::Run() {
  // TLS writes with write(): a client that has gone must give EPIPE, not a
  // signal that ends the test program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // The mask covers this thread alone, so the rest of the test program keeps its own SIGPIPE
  // handling.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::string lastLine;
  if (AcceptClient()) {
    bool ranThrough = true;
    for (const TStep& step : steps_) {
      if (!RunStep(step)) {
        ranThrough = false;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A last Expect step has already moved its bytes out of pending_, so Drain must be given them
    // to notice a QUIT. After any other last step the line stays empty, so a QUIT that the script
    // answered itself gets no second reply. A completed Expect has pushed a line, so back() is
    // valid.
    if (ranThrough && !steps_.empty() && steps_.back().kind == TStepKind::Expect) {
      lastLine = lines_.back();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is set even when no client came or a step failed, so that WaitDone does not sit out its
    // time-out.
    done_ = true;
  }
  changed_.notify_all();
  Drain(lastLine);
  EndTLS();
  CloseFd(connection_);
}

bool TScriptedPeer::RunStep(const TStep& step) {
  switch (step.kind) {
    case TStepKind::Send:
      return SendAll(step.bytes);
    case TStepKind::Trickle:
      for (const char byte : step.bytes) {
        // The pause follows the last byte too: the 8 bytes of "250 ok\r\n" at 20 ms each take
        // about 160 ms.
        if (!SendAll(std::string(1, byte)) || !Pause(step.ms)) return false;
      }
      return true;
    case TStepKind::Expect:
      return Expect(step.bytes);
    case TStepKind::Sleep:
      return Pause(step.ms);
    case TStepKind::Close:
      // Shutting down just the sending half gives the client its end of stream, while Drain can
      // still record what the client sends afterwards.
      if (connection_ >= 0) ::shutdown(connection_, SHUT_WR);
      return true;
    case TStepKind::Reset:
      CloseConnection(true);
      return true;
    case TStepKind::Accept:
      CloseConnection(false);
      return AcceptClient();
    case TStepKind::StartTLS:
      return Handshake(step.bytes, step.more);
  }
  return false;
}

bool TScriptedPeer::AcceptClient() {
  for (;;) {
    if (!WaitFor(listenFd_, POLLIN, -1)) return false;
    // The listener is non-blocking because a client may vanish between poll and accept; a blocking
    // accept would then hang where the stop pipe cannot reach it. Such a lost client leads back to
    // waiting.
    connection_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection_ >= 0) break;
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      Fail("accept failed");
      return false;
    }
  }
  // Without TCP_NODELAY the kernel could merge the single bytes of a Trickle step into larger
  // segments.
  const int one = 1;
  ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Bytes left over from an earlier connection must not satisfy an Expect step on this one;
  // received_ keeps them.
  pending_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_;
  // The flag speaks of the latest connection, so WaitClientClosed must not see the end of the one
  // before.
  clientClosed_ = false;
  return true;
}

// Lets ms pass; false when the peer is being stopped.
bool TScriptedPeer::Pause(int ms) {
  // WaitFor returns false both when the time is up and on a stop, so a second poll that does not
  // wait tells the two apart.
  WaitFor(-1, 0, ms);
  pollfd stop{stopPipe_[0], POLLIN, 0};
  return ::poll(&stop, 1, 0) == 0;
}

// Waits until fd is ready for events (fd -1: only the time passes). True
// when fd is ready; false when ms passed or the peer is being stopped.
bool TScriptedPeer::WaitFor(int fd, short events, int ms) {
  pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int wait = -1;
    // A negative ms means no limit. Otherwise the remaining time is worked out anew on each pass,
    // so an interrupted poll does not extend the wait.
    if (ms >= 0) {
      wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count());
      if (wait < 0) wait = 0;
    }
    const int result = ::poll(fds, count, wait);
    if (result < 0 && errno == EINTR) continue;
    // The stop pipe is checked first and wins even when fd is ready as well.
    if (result <= 0 || fds[0].revents != 0) return false;
    return count == 2 && fds[1].revents != 0;
  }
}

bool TScriptedPeer::SendAll(const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (connection_ < 0 || !WaitFor(connection_, POLLOUT, -1)) return false;
    if (tls_) {
      ERR_clear_error();
      // After a "want" result the offset is unchanged, so the retry passes the same bytes and
      // length, as OpenSSL requires. The cap of 1 MiB keeps the length within an int.
      const int written = SSL_write(tls_.get(), bytes.data() + offset,
                                    static_cast<int>(std::min<size_t>(bytes.size() - offset, 1 << 20)));
      if (written > 0) {
        offset += static_cast<size_t>(written);
        continue;
      }
      const int error = SSL_get_error(tls_.get(), written);
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) continue;
      Fail("send failed: the client has gone");
      return false;
    }
    const ssize_t sent =
        ::send(connection_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      Fail("send failed: the client has gone");
      return false;
    }
    offset += static_cast<size_t>(sent);
  }
  return true;
}

// One receive into sink (and the record); false when the client closed.
bool TScriptedPeer::ReadInto(std::string& sink) {
  // The buffer exceeds the 16 KiB that a TLS record can hold, so no decrypted rest stays inside
  // OpenSSL, where poll on the socket would not see it.
  char buffer[65536];
  ssize_t received = 0;
  if (tls_) {
    ERR_clear_error();
    received = SSL_read(tls_.get(), buffer, sizeof buffer);
    if (received <= 0) {
      const int error = SSL_get_error(tls_.get(), static_cast<int>(received));
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
      // With 0 the errno test below is skipped, as errno says nothing reliable here; a TLS error
      // then counts as a closed client, like an orderly end.
      received = 0;
    }
  } else {
    received = ::recv(connection_, buffer, sizeof buffer, 0);
  }
  // True with an unchanged sink means "nothing yet", so callers simply wait again.
  if (received < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (received <= 0) {
    clientClosed_ = true;
    changed_.notify_all();
    return false;
  }
  received_.append(buffer, static_cast<size_t>(received));
  sink.append(buffer, static_cast<size_t>(received));
  return true;
}

bool TScriptedPeer::Expect(const std::string& terminator) {
  for (;;) {
    // The search comes before any read because one receive may bring several lines: from
    // "A\r\nB\r\n" a step expecting "\n" takes "A\r\n" and leaves "B\r\n" for the next.
    const size_t found = pending_.find(terminator);
    if (found != std::string::npos) {
      const size_t end = found + terminator.size();
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end);
      return true;
    }
    if (connection_ < 0 || !WaitFor(connection_, POLLIN, -1)) return false;
    if (!ReadInto(pending_)) {
      Fail("the client closed while the script expected more");
      return false;
    }
  }
}

void TScriptedPeer::CloseConnection(bool reset) {
  if (connection_ < 0) return;
  EndTLS();
  if (reset) {
    // Lingering for zero seconds makes close drop unsent data and send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  CloseFd(connection_);
}

// A QUIT line after the script, or as the script's last expected line, gets
// the 221 that a server would give, so a client that waits for that reply
// need not wait out its time-out.
void TScriptedPeer::Drain(const std::string& lastLine) {
  static const std::string kQuit = "QUIT\r\n";
  // The leading line feed lets a QUIT at the very start count as a line of its own, while
  // "XQUIT\r\n" does not match.
  std::string unread = "\n" + lastLine + pending_;
  bool answered = false;
  for (;;) {
    if (!answered && unread.find("\n" + kQuit) != std::string::npos) {
      answered = true;
      static const char kBye[] = "221 bye\r\n";
      // The client may be gone already; that is no failure of the script.
      if (tls_) {
        (void)SSL_write(tls_.get(), kBye, sizeof kBye - 1);
      } else {
        (void)::send(connection_, kBye, sizeof kBye - 1, MSG_NOSIGNAL);
      }
    }
    if (connection_ < 0 || !WaitFor(connection_, POLLIN, -1)) break;
    // Only the tail can still begin a QUIT line.
    if (unread.size() > kQuit.size()) unread.erase(0, unread.size() - kQuit.size());
    if (!ReadInto(unread)) break;
  }
}

void TScriptedPeer::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first reason is kept, since later failures tend to be its consequences.
  if (error_.empty()) error_ = why;
}

bool TScriptedPeer::Handshake(const std::string& certFile, const std::string& keyFile) {
  tlsContext_.reset(SSL_CTX_new(TLS_server_method()));
  if (!tlsContext_ ||
      SSL_CTX_use_certificate_chain_file(tlsContext_.get(), certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tlsContext_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("TLS handshake failed: cannot load " + certFile);
    return false;
  }
  tls_.reset(SSL_new(tlsContext_.get()));
  // OpenSSL does not take ownership of the descriptor, so connection_ still has to be closed
  // separately.
  SSL_set_fd(tls_.get(), connection_);
  // What the client sent before the hand-shake stays in pending_ and is
  // not part of it.
  for (;;) {
    ERR_clear_error();
    const int result = SSL_accept(tls_.get());
    if (result == 1) return true;
    const int error = SSL_get_error(tls_.get(), result);
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (events != 0 && WaitFor(connection_, events, -1)) continue;
    // A wanted event that WaitFor did not deliver means the peer is being stopped, not that the
    // client failed, so clientClosed_ is left alone.
    const bool stopping = events != 0;
    Fail("TLS handshake failed: " + QueuedTLSError());
    tls_.reset();
    if (!stopping) {
      std::lock_guard<std::mutex> lock(mutex_);
      clientClosed_ = true;
      changed_.notify_all();
    }
    return false;
  }
}

// This must run while connection_ is still open, because SSL_shutdown writes the closing alert to
// it. The client's own alert is not awaited.
void TScriptedPeer::EndTLS() {
  if (tls_) {
    ERR_clear_error();
    SSL_shutdown(tls_.get());
  }
  tls_.reset();
  ERR_clear_error();
}
