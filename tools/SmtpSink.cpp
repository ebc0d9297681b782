// hongyan-smtp-sink: a minimal, fast SMTP server for benchmarks.
//
//   hongyan-smtp-sink [--port N] [--save DIR] [--quiet]
//
// Listens on 127.0.0.1 (port 0 picks a free one; the port is printed as
// "PORT <n>"), answers every client in a thread of its own, accepts any
// sender and recipient, and reads message text in large blocks, looking only
// for the end-of-data line. With --save, each message is written to
// DIR/<n>.eml with the dots of dot-stuffed lines removed, so that what a
// sender produced can be decoded and compared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string g_saveDir;
std::atomic<int> g_messageCount{0};

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

class Session {
 public:
  explicit Session(int fd) : fd_(fd) {}
  ~Session() { ::close(fd_); }

  void Run() {
    if (!SendAll(fd_, "220 hongyan-smtp-sink ready\r\n")) return;
    std::string line;
    while (ReadLine(line)) {
      const std::string verb = UpperVerb(line);
      std::string reply;
      if (verb == "EHLO") {
        reply = "250-hongyan-smtp-sink\r\n250-8BITMIME\r\n250 PIPELINING\r\n";
      } else if (verb == "DATA") {
        if (!SendAll(fd_, "354 End data with <CR><LF>.<CR><LF>\r\n")) return;
        if (!ReadData()) return;
        reply = "250 OK\r\n";
      } else if (verb == "QUIT") {
        SendAll(fd_, "221 Bye\r\n");
        return;
      } else if (verb == "VRFY" || verb == "EXPN") {
        reply = "252 Cannot verify\r\n";
      } else {
        reply = "250 OK\r\n";
      }
      if (!SendAll(fd_, reply)) return;
    }
  }

 private:
  static std::string UpperVerb(const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return verb;
  }

  bool Fill() {
    start_ = 0;
    const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n > 0;
  }

  bool ReadLine(std::string& line) {
    line.clear();
    while (true) {
      if (start_ == end_ && !Fill()) return false;
      const void* lf = std::memchr(buffer_ + start_, '\n', end_ - start_);
      if (lf == nullptr) {
        line.append(buffer_ + start_, end_ - start_);
        start_ = end_;
        continue;
      }
      const size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - buffer_);
      line.append(buffer_ + start_, stop - start_);
      start_ = stop + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }

  // Reads message text up to the end-of-data line. The state is the
  // position within "\r\n.\r\n" matched so far; the text starts as if after
  // a line end.
  bool ReadData() {
    FILE* out = nullptr;
    if (!g_saveDir.empty()) {
      const std::string path = g_saveDir + "/" + std::to_string(g_messageCount++) + ".eml";
      out = std::fopen(path.c_str(), "wb");
    }
    int matched = 2;  // just after CR LF
    bool done = false;
    bool pendingCR = false;
    while (!done) {
      if (start_ == end_ && !Fill()) {
        if (out != nullptr) std::fclose(out);
        return false;
      }
      if (pendingCR && out != nullptr && buffer_[start_] != '\n') std::fputc('\r', out);
      pendingCR = false;
      size_t i = start_;
      size_t copyFrom = start_;
      for (; i < end_; ++i) {
        if (matched == 0) {
          // Inside a line only a CR can start the end-of-data line: skip
          // to it at memchr's speed instead of a byte at a time.
          const void* cr = std::memchr(buffer_ + i, '\r', end_ - i);
          if (cr == nullptr) {
            i = end_;
            break;
          }
          i = static_cast<size_t>(static_cast<const char*>(cr) - buffer_);
        }
        const char c = buffer_[i];
        if (matched == 2 && c == '.') {
          // A line that begins with a dot: drop the dot (stuffed or final).
          if (out != nullptr) std::fwrite(buffer_ + copyFrom, 1, i - copyFrom, out);
          copyFrom = i + 1;
          matched = 3;
        } else if (matched == 3 && c == '\r') {
          matched = 4;
        } else if (matched == 4 && c == '\n') {
          done = true;
          ++i;
          break;
        } else if (c == '\r') {
          matched = 1;
        } else if (matched == 1 && c == '\n') {
          matched = 2;
        } else {
          matched = 0;
        }
      }
      if (out != nullptr) {
        // Bytes after a line-starting dot are held back until it is known
        // whether they end the data: at the end, the final ".\r\n" is left
        // out; a CR at the end of a block waits for the next block.
        size_t stop = i;
        if (done) {
          stop = i - copyFrom >= 2 ? i - 2 : copyFrom;
        } else if (matched == 4) {
          stop = i - 1;
          pendingCR = true;
        }
        if (stop > copyFrom) std::fwrite(buffer_ + copyFrom, 1, stop - copyFrom, out);
      }
      start_ = i;
    }
    if (out != nullptr) std::fclose(out);
    return true;
  }

  int fd_;
  char buffer_[256 * 1024];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--save" && i + 1 < argc) {
      g_saveDir = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "usage: hongyan-smtp-sink [--port N] [--save DIR] [--quiet]\n");
      return 2;
    }
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("hongyan-smtp-sink");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("PORT %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  (void)quiet;
  while (true) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread([client] {
      auto session = std::make_unique<Session>(client);
      session->Run();
    }).detach();
  }
}
