/*
 * Sets up a POP3 server on top of TDovecotProcess and lets tests work on its Maildir directly,
 * without a POP3 session. Messages are added, counted and removed as files, numbered by a counter
 * that Clear leaves alone.
 */
#include "tests/support/DovecotServer.h"

#include <filesystem>

namespace fs = std::filesystem;

TDovecotServer::TDovecotServer() {
  mailbox_ = dir_.File(std::string("mail/") + kUser);
  // The empty entry comes first because it makes the mailbox folder itself, and create_directory
  // makes one level at a time.
  for (const char* folder : {"", "/new", "/cur", "/tmp"}) fs::create_directory(mailbox_ + folder);
  GiveToMailUser(dir_.File("mail"));
  Start([this] {
    return CommonConfiguration("pop3", "plain apop") + "mail_location = maildir:" +
           dir_.File("mail") + "/%u\n" + LoginService("pop3");
  });
}

void TDovecotServer::AddMessage(const std::string& bytes) {
  // Maildir delivery: written in tmp/, then moved into new/ whole.
  const std::string name = "1700000000.M" + std::to_string(++added_) + "P1.test";
  const std::string temporary = mailbox_ + "/tmp/" + name;
  WriteFileBytes(temporary, bytes);
  GiveToMailUser(temporary);
  // The owner is set before the move, so the mail user can read the file from the moment it
  // appears in new/.
  fs::rename(temporary, mailbox_ + "/new/" + name);
}

int TDovecotServer::MessageCount() const {
  int count = 0;
  // Files in tmp/ are deliveries not yet finished and do not count.
  for (const char* folder : {"/new", "/cur"}) {
    for ([[maybe_unused]] const fs::directory_entry& entry :
         fs::directory_iterator(mailbox_ + folder)) {
      ++count;
    }
  }
  return count;
}

void TDovecotServer::Clear() {
  for (const char* folder : {"/new", "/cur"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(mailbox_ + folder)) {
      fs::remove(entry.path());
    }
  }
}
