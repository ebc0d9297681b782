#pragma once

#include <string>

#include "tests/support/DovecotProcess.h"
#include "tests/support/TestSupport.h"

struct TDovecotImapOptions {
  // Plain IMAP4rev1 (IDLE kept): no UIDPLUS, CONDSTORE, QRESYNC, MOVE,
  // LITERAL+, ENABLE or SPECIAL-USE announced after the login.
  bool CutDown = false;
  // The folders marked \Sent, \Drafts and \Trash (SPECIAL-USE) once
  // they exist; empty: none. None of them is made at start.
  std::string SentFolder = "Sent";
  std::string DraftsFolder = "Drafts";
  std::string TrashFolder = "Trash";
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
class TDovecotImapServer : public TDovecotProcess {
 public:
  // Raises std::runtime_error when Dovecot does not start.
  explicit TDovecotImapServer(TDovecotImapOptions options = {});

  const TDovecotImapOptions& Options() const { return options_; }
  // The CA the server's certificate chains to.
  static std::string CAFile();
  // The user's Maildir root.
  const std::string& MailRoot() const { return mailRoot_; }

  // Runs Python code with imaplib as a second client: before it, M is an
  // IMAP4 connection to Port(), TLS started with CAFile() and logged in.
  // Its standard output comes back in Output.
  TPythonResult RunImaplib(const std::string& code) const;

 private:
  std::string Configuration() const;

  TDovecotImapOptions options_;
  std::string mailRoot_;
};
