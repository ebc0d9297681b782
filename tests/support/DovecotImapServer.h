#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TestSupport.h"

struct TDovecotImapOptions {
  // Plain IMAP4rev1 (IDLE kept): no UIDPLUS, CONDSTORE, QRESYNC, MOVE,
  // LITERAL+, ENABLE or SPECIAL-USE announced after the login.
  bool CutDown = false;
  // The folder marked \Sent (SPECIAL-USE) once it exists; empty: none.
  // Drafts and Trash are marked too. None of them is made at start.
  std::string SentFolder = "Sent";
  // Folders in one tree with '/' between levels (LAYOUT=fs) instead of
  // Maildir++ with '.'.
  bool SlashDelimiter = false;
  // COMPRESS=DEFLATE offered (the imap_zlib plugin).
  bool Compress = false;
};

// A private Dovecot IMAP server for the duration of one object: its own
// configuration, state, log and mail folders in a temporary folder, on two
// free ports of 127.0.0.1 (plain with STARTTLS, and TLS from the first
// byte) with the per-run test certificate for localhost. One user with a
// Maildir; CONDSTORE and QRESYNC on unless cut down.
class TDovecotImapServer {
 public:
  // Raises std::runtime_error when Dovecot does not start.
  explicit TDovecotImapServer(TDovecotImapOptions options = {});
  ~TDovecotImapServer();
  TDovecotImapServer(const TDovecotImapServer&) = delete;
  TDovecotImapServer& operator=(const TDovecotImapServer&) = delete;

  int Port() const { return port_; }
  int TLSPort() const { return tlsPort_; }
  const TDovecotImapOptions& Options() const { return options_; }
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "open sesame";
  // The CA the server's certificate chains to.
  static std::string CAFile();
  // The user's Maildir root.
  const std::string& MailRoot() const { return mailRoot_; }

  // Runs Python code with imaplib as a second client: before it, M is an
  // IMAP4 connection to Port(), TLS started with CAFile() and logged in.
  // Its standard output comes back in Output.
  TPythonResult RunImaplib(const std::string& code) const;
  std::string Log() const;

 private:
  void WriteConfiguration();
  void WaitListening() const;
  void GiveToMailUser(const std::string& path) const;

  TDovecotImapOptions options_;
  TTempDir dir_;
  std::string mailRoot_;
  int port_ = 0;
  int tlsPort_ = 0;
  uid_t mailUid_ = 0;
  gid_t mailGid_ = 0;
  pid_t pid_ = -1;
};
