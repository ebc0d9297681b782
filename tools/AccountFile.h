#pragma once

#include <optional>
#include <string>

// One account of the account file: the server and the login that a send
// uses unless the command line says otherwise. Unset keys stay empty.
struct TAccount {
  std::optional<std::string> Host;
  std::optional<int> Port;
  std::optional<std::string> TLS;   // auto, starttls, implicit or none
  std::optional<std::string> Auth;  // auto, plain, login, cram-md5 or xoauth2
  std::optional<std::string> User;
  std::optional<std::string> From;
  std::optional<std::string> CAFile;
  std::optional<int> Timeout;  // milliseconds
  std::optional<std::string> PasswordCommand;
  std::optional<std::string> Password;
};

// $XDG_CONFIG_HOME/hongyan/hongyan.conf, or ~/.config/hongyan/hongyan.conf
// when XDG_CONFIG_HOME is unset or empty; empty when neither is known.
std::string DefaultAccountFilePath();

// Reads the account of the INI file at path: group "[account]", or
// "[account NAME]" when name is given. Other groups are left to the
// programs they belong to. A missing file is no account (std::nullopt)
// unless required, as is a file without the group unless a name was asked
// for. Raises EIdSendConfigError "FILE:LINE: key 'KEY': reason" for a key
// the account cannot have, a value of the wrong type, or a password in a
// file that group or others may read; "FILE: reason" for a file that
// cannot be read or an account name not found.
std::optional<TAccount> ReadAccountFile(const std::string& path, const std::string& name,
                                        bool required);

// The first line of what command (run by /bin/sh -c) writes to standard
// output, without its line end. Raises EIdSendPasswordError when the
// command cannot run or fails.
std::string RunPasswordCommand(const std::string& command);
