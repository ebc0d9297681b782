#pragma once

#include <string>

#include "tests/support/DovecotProcess.h"

// A private Dovecot POP3 server for the duration of one object: its own
// configuration, state, log and mail folders in a temporary folder, on two
// free ports of 127.0.0.1 (plain with STLS, and TLS from the first byte)
// with the throwaway test certificate for localhost. One user, whose
// password is kept in plain text so that APOP works, with a Maildir the
// tests fill directly.
class TDovecotServer : public TDovecotProcess {
 public:
  // Raises std::runtime_error when Dovecot does not start.
  TDovecotServer();

  // Places a message, its bytes as given, into the mailbox.
  void AddMessage(const std::string& bytes);
  // Messages in the mailbox (new/ and cur/).
  int MessageCount() const;
  // Empties the mailbox.
  void Clear();

 private:
  std::string mailbox_;
  int added_ = 0;
};
