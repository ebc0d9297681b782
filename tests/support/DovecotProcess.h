#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/support/TestSupport.h"

// What the private Dovecot servers of the tests (POP3, IMAP) share: a
// temporary folder with its configuration, state, log and mail folders,
// two free ports of 127.0.0.1 (plain, and TLS from the first byte) with
// the per-run test certificate for localhost, one user whose password is
// kept in plain text, and the process, stopped with the object.
class TDovecotProcess {
 public:
  ~TDovecotProcess();
  TDovecotProcess(const TDovecotProcess&) = delete;
  TDovecotProcess& operator=(const TDovecotProcess&) = delete;

  int Port() const { return port_; }
  int TLSPort() const { return tlsPort_; }
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "open sesame";
  std::string Log() const;

 protected:
  // Raises std::runtime_error when Dovecot is not installed.
  TDovecotProcess();

  // The settings both servers take: folders, users, TLS, logins without
  // delay or penalty, the one user's password and home.
  std::string CommonConfiguration(const std::string& protocol,
                                  const std::string& mechanisms) const;
  // The login service with its plain and TLS listeners on the two ports.
  std::string LoginService(const std::string& protocol) const;
  // Writes the configuration, starts Dovecot and waits until both ports
  // accept; raises std::runtime_error (with the log) when it does not.
  // configuration is asked again after a start that found a port taken
  // (a free port may be given to another program before Dovecot binds it).
  void Start(const std::function<std::string()>& configuration);
  // As root, the mail processes run as nobody: what they use becomes theirs.
  void GiveToMailUser(const std::string& path) const;

  TTempDir dir_;
  uid_t mailUid_ = 0;
  gid_t mailGid_ = 0;

 private:
  void StartOnce(const std::string& configuration);
  void WaitListening() const;

  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};
