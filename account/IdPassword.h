#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/IdException.h"

// A password command that could not run or failed.
HONGYAN_DECLARE_EXCEPTION(EIdPasswordError, EIdException);

// The text up to its first CR or LF.
std::string FirstLine(std::string_view text);

// The first line of what command (run by /bin/sh -c) writes to standard
// output. Raises EIdPasswordError "cannot run the password command" or
// "the password command failed (REASON)".
std::string RunPasswordCommand(const std::string& command);

// The first line of the file. Raises EFOpenError or EReadError when it
// cannot be read.
std::string ReadPasswordFile(const std::string& path);

// Where a login's password may come from, first given first asked: a file
// or a command named on the command line, HONGYAN_PASSWORD, the window's
// secret store, then the account file's password_command and password.
struct TIdPasswordSources {
  std::optional<std::string> File;
  std::optional<std::string> Command;
  bool Environment = true;
  // Empty or giving nothing: the store has no password for the account.
  std::function<std::optional<std::string>()> SecretStore;
  std::optional<std::string> AccountCommand;
  std::optional<std::string> AccountPassword;
};

// The password of the first source that is given; nothing when none is.
std::optional<std::string> ReadPassword(const TIdPasswordSources& sources);
