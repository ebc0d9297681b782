#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TestSupport.h"

// A private Dovecot POP3 server for the duration of one object: its own
// configuration, state, log and mail folders in a temporary folder, on two
// free ports of 127.0.0.1 (plain with STLS, and TLS from the first byte)
// with the throwaway test certificate for localhost. One user, whose
// password is kept in plain text so that APOP works, with a Maildir the
// tests fill directly.
class TDovecotServer {
 public:
  // Raises std::runtime_error when Dovecot does not start.
  TDovecotServer();
  ~TDovecotServer();
  TDovecotServer(const TDovecotServer&) = delete;
  TDovecotServer& operator=(const TDovecotServer&) = delete;

  int Port() const { return port_; }
  int TLSPort() const { return tlsPort_; }
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "open sesame";

  // Places a message, its bytes as given, into the mailbox.
  void AddMessage(const std::string& bytes);
  // Messages in the mailbox (new/ and cur/).
  int MessageCount() const;
  // Empties the mailbox.
  void Clear();
  std::string Log() const;

 private:
  void WriteConfiguration();
  void WaitListening() const;
  void GiveToMailUser(const std::string& path) const;

  TTempDir dir_;
  std::string mailbox_;
  int port_ = 0;
  int tlsPort_ = 0;
  uid_t mailUid_ = 0;
  gid_t mailGid_ = 0;
  pid_t pid_ = -1;
  int added_ = 0;
};
