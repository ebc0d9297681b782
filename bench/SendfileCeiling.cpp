// The ceiling of a send benchmark: an SMTP transaction whose message text
// is a file that is already encoded and dot-stuffed, handed to the kernel
// with sendfile in one call, so no user-space work is done per byte.
//
//   hongyan_sendfile_ceiling <port> <message-file>
//
// Talks to 127.0.0.1:<port>: greeting, EHLO, MAIL FROM, RCPT TO, DATA, the
// file, the end-of-data line, QUIT. Exits 0 when the server answered 250 to
// the end-of-data line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
    // The end-of-data line must not wait for the ACK of the file's last
    // segment.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~TConnection() { ::close(fd_); }

  // The code of the next reply, its continuation lines read and dropped.
  int Reply() {
    for (;;) {
      const std::string line = ReadLine();
      if (line.size() < 4 || line[3] != '-') return std::atoi(line.substr(0, 3).c_str());
    }
  }

  void Command(const std::string& line, int expected) {
    Send(line + "\r\n");
    const int code = Reply();
    if (code != expected) {
      std::fprintf(stderr, "%s: %d\n", line.c_str(), code);
      std::exit(1);
    }
  }

  void Send(const std::string& text) {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      Fail("send");
    }
  }

  void SendFile(const char* path) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0) Fail(path);
    off_t offset = 0;
    while (offset < info.st_size) {
      if (::sendfile(fd_, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) {
        Fail("sendfile");
      }
    }
    ::close(file);
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
  }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      if (start_ == end_) {
        const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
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
  char buffer_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <message-file>\n", argv[0]);
    return 2;
  }
  TConnection connection(std::atoi(argv[1]));
  if (connection.Reply() != 220) return 1;
  connection.Command("EHLO ceiling.test", 250);
  connection.Command("MAIL FROM:<bench@example.com>", 250);
  connection.Command("RCPT TO:<sink@example.com>", 250);
  connection.Command("DATA", 354);
  connection.SendFile(argv[2]);
  connection.Command(".", 250);
  connection.Send("QUIT\r\n");
  return 0;
}
