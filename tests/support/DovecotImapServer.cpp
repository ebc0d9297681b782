/*
 * Sets up an IMAP server on top of TDovecotProcess. The constructor prepares the mail folder and
 * hands Start a callback to Configuration, which joins the shared settings, those chosen by the
 * options and the login listeners. RunImaplib then reaches the running server as a separate Python
 * client.
 */
#include "tests/support/DovecotImapServer.h"

#include <filesystem>

#include "tests/support/TestCertificates.h"

namespace fs = std::filesystem;

namespace {

// Makes a single-quoted Python literal by putting a backslash before quotes and backslashes: it's
// becomes 'it\'s'. Line breaks are not escaped, so the text must be a single line.
std::string PythonString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

TDovecotImapServer::TDovecotImapServer(TDovecotImapOptions options) : options_(std::move(options)) {
  mailRoot_ = dir_.File(std::string("mail/") + kUser);
  fs::create_directory(mailRoot_);
  GiveToMailUser(dir_.File("mail"));
  // Start may call this again with new ports, so the text is built on each call and not passed
  // ready-made. The folders must exist and have their owner by now.
  Start([this] { return Configuration(); });
}

std::string TDovecotImapServer::CAFile() {
  return TestCertificates().CAFile;
}

std::string TDovecotImapServer::Configuration() const {
  std::string special;
  const std::pair<const std::string&, const char*> marked[] = {
      {options_.SentFolder, "\\Sent"},
      {options_.DraftsFolder, "\\Drafts"},
      {options_.TrashFolder, "\\Trash"}};
  for (const auto& [folder, use] : marked) {
    // An empty name would give a mailbox block without a name; skipping it leaves that use
    // unmarked.
    if (folder.empty()) continue;
    special += "  mailbox \"" + folder + "\" {\n    special_use = " + use + "\n  }\n";
  }
  return CommonConfiguration("imap", "plain login") +
         "mail_location = maildir:" + dir_.File("mail") + "/%u" +
         (options_.SlashDelimiter ? ":LAYOUT=fs" : "") + "\n"
         "mail_max_userip_connections = 100\n" +
         (options_.CutDown ? "imap_capability = IMAP4rev1 IDLE\n" : "") +
         (options_.Compress ? "protocol imap {\n  mail_plugins = $mail_plugins imap_zlib\n}\n"
                            : "") +
         "namespace inbox {\n"
         "  inbox = yes\n" +
         special +
         "}\n" + LoginService("imap");
}

TPythonResult TDovecotImapServer::RunImaplib(const std::string& code) const {
  const std::string preamble =
      "import imaplib, ssl, sys\n"
      "context = ssl.create_default_context(cafile=" +
      PythonString(CAFile()) +
      ")\n"
      "M = imaplib.IMAP4('127.0.0.1', " +
      std::to_string(Port()) +
      ")\n"
      "M.starttls(ssl_context=context)\n"
      "M.login(" +
      PythonString(kUser) + ", " + PythonString(kPassword) + ")\n";
  // The code follows the preamble in the same script, so it must start without indentation. If it
  // raises an exception, the logout is not reached and the script fails.
  return RunPython(preamble + code + "\nM.logout()\n");
}
