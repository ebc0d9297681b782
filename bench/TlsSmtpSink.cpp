// A fast SMTP sink with STARTTLS, the server side of the TLS send
// benchmark.
//
//   hongyan_tls_smtp_sink <cert.pem> <key.pem>
//
// Listens on a free port of 127.0.0.1 and prints it as "PORT <n>"; answers
// every client in a thread of its own. EHLO offers STARTTLS (and SIZE
// without a limit); after the hand-shake it accepts any sender and
// recipient and reads the message text with SSL_read in large blocks,
// looking only for the end-of-data line, and discards it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

SSL_CTX* g_context = nullptr;

class TSession {
 public:
  explicit TSession(int fd) : fd_(fd), buffer_(256 * 1024) {}
  ~TSession() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }

  void Run() {
    if (!Send("220 tls-sink ready\r\n")) return;
    std::string line;
    while (ReadLine(line)) {
      std::string verb = line.substr(0, line.find(' '));
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "EHLO") {
        if (!Send(ssl_ == nullptr ? "250-tls-sink\r\n250-SIZE\r\n250 STARTTLS\r\n"
                                  : "250-tls-sink\r\n250-SIZE\r\n250 8BITMIME\r\n")) {
          return;
        }
      } else if (verb == "STARTTLS" && ssl_ == nullptr) {
        if (!Send("220 go ahead\r\n") || !Handshake()) return;
      } else if (ssl_ == nullptr && verb != "QUIT" && verb != "RSET" && verb != "NOOP") {
        if (!Send("530 5.7.0 Must issue a STARTTLS command first\r\n")) return;
      } else if (verb == "DATA") {
        if (!Send("354 go on\r\n") || !ReadData() || !Send("250 OK\r\n")) return;
      } else if (verb == "QUIT") {
        Send("221 bye\r\n");
        return;
      } else if (!Send("250 OK\r\n")) {
        return;
      }
    }
  }

 private:
  bool Handshake() {
    ssl_ = SSL_new(g_context);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  long Receive(char* bytes, size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, bytes, static_cast<int>(size));
    return ::recv(fd_, bytes, size, 0);
  }

  bool Send(const std::string& text) {
    if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  bool Fill() {
    const long n = Receive(buffer_.data(), buffer_.size());
    if (n <= 0) return false;
    start_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }

  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      if (start_ == end_ && !Fill()) return false;
      const char c = buffer_[start_++];
      if (c == '\n') return true;
      if (c != '\r') line += c;
    }
  }

  // Until CR LF . CR LF, which may be split over blocks; the text starts
  // after a line end, so the state starts as if CR LF had just been seen.
  bool ReadData() {
    static constexpr char kEnd[] = "\r\n.\r\n";
    size_t matched = 2;
    for (;;) {
      if (start_ == end_ && !Fill()) return false;
      while (start_ < end_) {
        const char c = buffer_[start_++];
        if (c == kEnd[matched]) {
          if (++matched == 5) return true;
        } else {
          matched = c == '\r' ? 1 : 0;
        }
      }
    }
  }

  int fd_;
  SSL* ssl_ = nullptr;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <cert.pem> <key.pem>\n", argv[0]);
    return 2;
  }
  // SSL_write writes with write(): a client gone after QUIT must not end
  // the sink.
  ::signal(SIGPIPE, SIG_IGN);
  g_context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(g_context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(g_context, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("PORT %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread([fd] { TSession(fd).Run(); }).detach();
  }
}
