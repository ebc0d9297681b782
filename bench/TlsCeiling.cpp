// The ceiling of the TLS send benchmark: one SMTP transaction over STARTTLS
// whose message text is a file already encoded and dot-stuffed, written
// with SSL_write in blocks of 1 MiB, so the only work per byte is the
// file read and the encryption.
//
//   hongyan_tls_ceiling <port> <ca.pem> <message-file>
//
// Talks to 127.0.0.1:<port> (certificate verified for 127.0.0.1 against
// ca.pem, as the senders do): greeting, EHLO, STARTTLS, EHLO, MAIL FROM,
// RCPT TO, DATA, the file, the end-of-data line, QUIT. Exits 0 when the
// server answered 250 to the end-of-data line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

class TConnection {
 public:
  explicit TConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("connect");
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void StartTLS(const char* caFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) Fail("CA file");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) Fail("TLS handshake");
  }

  int Reply() {
    for (;;) {
      const std::string line = ReadLine();
      if (line.size() < 4 || line[3] != '-') return std::atoi(line.substr(0, 3).c_str());
    }
  }

  void Command(const std::string& line, int expected) {
    Send(line.data(), line.size());
    Send("\r\n", 2);
    if (Reply() != expected) Fail(line.c_str());
  }

  void Send(const char* bytes, size_t size) {
    if (ssl_ != nullptr) {
      if (SSL_write(ssl_, bytes, static_cast<int>(size)) <= 0) Fail("SSL_write");
    } else if (::send(fd_, bytes, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
      Fail("send");
    }
  }

  void SendFile(const char* path) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) Fail(path);
    std::vector<char> block(1 << 20);
    for (ssize_t n; (n = ::read(file, block.data(), block.size())) > 0;) {
      Send(block.data(), static_cast<size_t>(n));
    }
    ::close(file);
  }

 private:
  std::string ReadLine() {
    std::string line;
    for (;;) {
      if (start_ == end_) {
        const long n = ssl_ != nullptr ? SSL_read(ssl_, buffer_, sizeof buffer_)
                                       : ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n <= 0) Fail("connection closed");
        start_ = 0;
        end_ = static_cast<size_t>(n);
      }
      const char c = buffer_[start_++];
      if (c == '\n') return line;
      if (c != '\r') line += c;
    }
  }

  int fd_;
  SSL* ssl_ = nullptr;
  char buffer_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <port> <ca.pem> <message-file>\n", argv[0]);
    return 2;
  }
  TConnection connection(std::atoi(argv[1]));
  if (connection.Reply() != 220) return 1;
  connection.Command("EHLO ceiling.test", 250);
  connection.Command("STARTTLS", 220);
  connection.StartTLS(argv[2]);
  connection.Command("EHLO ceiling.test", 250);
  connection.Command("MAIL FROM:<bench@example.com>", 250);
  connection.Command("RCPT TO:<sink@example.com>", 250);
  connection.Command("DATA", 354);
  connection.SendFile(argv[3]);
  connection.Command(".", 250);
  connection.Command("QUIT", 221);
  return 0;
}
