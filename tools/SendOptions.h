#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of hongyan-send, as given. Server and login options are
// unset when not given, so that the account file can fill them in.
struct TSendOptions {
  // Set by --help or --version: the text to show; nothing else is done.
  std::optional<std::string> ShowAndExit;

  std::optional<std::string> ConfigFile;
  std::string Account;
  std::optional<std::string> Host;
  std::optional<int> Port;
  std::optional<std::string> TLS;
  std::optional<std::string> CAFile;
  std::optional<std::string> Auth;
  std::optional<std::string> User;
  std::optional<std::string> PasswordFile;
  std::optional<std::string> PasswordCommand;
  std::optional<int> Timeout;
  std::optional<std::string> From;
  std::string EnvelopeFrom;

  std::string To;
  std::string Cc;
  std::string Bcc;
  std::string Subject;
  std::optional<std::string> BodyFile;
  std::vector<std::string> Attachments;
  std::string AttachmentEncoding = "MIME";
  std::string Helo;
  std::string Mailer;

  std::optional<std::string> MessageFile;
  bool ReadRecipients = false;

  bool Progress = false;
  std::optional<std::string> TraceFile;  // "-": standard error
  bool Sysexits = false;
};

// Parses the arguments (argv[0] is the program name). A bad command line
// raises EIdSendUsageError; the usage text follows from SendUsage.
TSendOptions ParseSendOptions(int argc, const char* const* argv);

// The help text of --help.
std::string SendUsage();
