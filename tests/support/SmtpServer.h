#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

// A real SMTP server (aiosmtpd, started with the system's python3) on
// 127.0.0.1 or ::1, for the duration of one object. It keeps every message
// it receives, and refuses (550) every recipient refused@ANY.
class TTestSmtpServer {
 public:
  enum class TTLS { None, StartTLS, Implicit };
  struct Options {
    int Port = 0;             // 0: a free port
    std::string Credentials;  // "user:password" enables AUTH
    // The mechanisms AUTH offers, separated by commas: LOGIN, PLAIN,
    // CRAM-MD5, XOAUTH2 (whose token is the password).
    std::string Mechanisms = "LOGIN,PLAIN";
    std::string Host = "127.0.0.1";  // or "::1"
    // StartTLS also refuses mail before STARTTLS.
    TTLS TLS = TTLS::None;
    std::string CertFile{};  // PEM chain and key, for TLS
    std::string KeyFile{};
    bool AuthRequiresTLS = false;  // AUTH offered only over TLS
  };
  struct Message {
    std::string MailFrom;
    std::vector<std::string> RcptTos;
    std::string Data;  // the message text as received, dots unstuffed
  };

  TTestSmtpServer() : TTestSmtpServer(Options{}) {}
  explicit TTestSmtpServer(const Options& options);
  ~TTestSmtpServer();
  TTestSmtpServer(const TTestSmtpServer&) = delete;
  TTestSmtpServer& operator=(const TTestSmtpServer&) = delete;

  int Port() const { return port_; }
  // The messages received so far, in order.
  std::vector<Message> Messages() const;
  // The command lines received so far (message text excluded).
  std::vector<std::string> Commands() const;
  // Commands(), once it holds at least count lines or timeoutMs has passed:
  // a client that ends with QUIT does not wait for the server to read it.
  std::vector<std::string> WaitForCommands(size_t count, int timeoutMs = 5000) const;
  // One line per login: "MECHANISM user ok" or "MECHANISM user refused".
  std::vector<std::string> Logins() const;
  // Folder where each message is saved as <n>.eml.
  const std::string& OutDir() const { return dir_.Path(); }

 private:
  TTempDir dir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

// Runs Python's email parser over a message text: the script gets the
// bytes in sys.argv[1]'s file. Convenience wrapper of RunPython for checks
// of received mail.
TPythonResult RunEmailCheck(const std::string& pythonCode, const std::string& messageBytes);
