#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

// A real Postfix (Debian's package) as a private instance for one object:
// its own configuration, queue, data and mail folders under a temporary
// folder, smtpd on a free port of 127.0.0.1, and delivery of every message
// for the listed mailboxes of example.com into one Maildir. Nothing of the
// machine's own mail set-up is read or changed. It runs with the strict
// settings a careful administrator uses: bare newlines rejected for every
// client, strict RFC 821 envelopes, strict 7-bit headers and 8-bit MIME
// bodies, strict MIME encoding domains, no unauthorised pipelining.
//
// Given a server certificate, it also listens on a submission port that
// demands STARTTLS (TLS 1.2 or later) with that certificate; the plain
// port stays without TLS.
//
// Postfix starts as root only; Available() says whether it can run here.
// Should the test program die, a watchdog process stops the instance and
// removes its folder.
class TPostfixServer {
 public:
  // The mailboxes that accept mail; any other address at example.com is
  // refused at RCPT with 550.
  static const std::vector<std::string>& Mailboxes();

  // Empty when Postfix can run here, else why not.
  static std::string Unavailable();

  // Raises std::runtime_error with the reason when the instance does not
  // start.
  explicit TPostfixServer(std::optional<TServerCertificate> startTLS = std::nullopt);
  ~TPostfixServer();
  TPostfixServer(const TPostfixServer&) = delete;
  TPostfixServer& operator=(const TPostfixServer&) = delete;

  int Port() const { return port_; }
  // The port that demands STARTTLS; 0 without a certificate.
  int SubmissionPort() const { return submissionPort_; }

  // The log so far (its maillog_file).
  std::string Log() const;
  // Lines of the log from byte offset on that report a problem: warnings,
  // errors, rejects, lost connections.
  std::vector<std::string> Problems(size_t offset = 0) const;
  // Waits until the log holds text after offset; false when ms passed first.
  bool WaitForLog(const std::string& text, size_t offset = 0, int ms = 10000) const;

  // The next delivered message not handed out yet (the oldest), as stored;
  // empty when none arrived within ms.
  std::string NextMessage(int ms = 15000);

 private:
  void WriteConfiguration();
  void Start();
  void Stop() noexcept;
  void StartWatchdog();
  // Runs argv[0] with argv and waits; its output goes to the command log.
  int Run(const std::vector<std::string>& argv) const;
  std::string Folder(const std::string& name) const { return dir_.File(name); }

  TTempDir dir_;
  std::optional<TServerCertificate> startTLS_;
  int port_ = 0;
  int submissionPort_ = 0;
  pid_t watchdog_ = -1;
  int watchdogFd_ = -1;
  std::vector<std::string> taken_;
};
