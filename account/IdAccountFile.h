#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdException.h"

// An account file that cannot be read, or a key in it the account cannot
// take: "FILE:LINE: key 'KEY': reason" or "FILE: reason".
HONGYAN_DECLARE_EXCEPTION(EIdAccountError, EIdException);

// One account of the account file, as the file has it: sending (the keys
// without a prefix), receiving (pop3_*, imap_*) and the copies of sent
// mail. Unset keys stay empty; every set value has been checked.
struct TIdAccount {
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

  std::optional<std::string> POP3Host;
  std::optional<int> POP3Port;
  std::optional<std::string> POP3TLS;   // as TLS, or stls
  std::optional<std::string> POP3Auth;  // auto, user, apop, plain
  std::optional<std::string> POP3User;  // unset: User

  std::optional<std::string> IMAPHost;
  std::optional<int> IMAPPort;
  std::optional<std::string> IMAPTLS;   // as TLS
  std::optional<std::string> IMAPAuth;  // as Auth, or oauthbearer
  std::optional<std::string> IMAPUser;  // unset: User

  std::optional<bool> SaveSent;  // yes or no

  // The receiving logins, with user as their default.
  std::optional<std::string> POP3UserOrDefault() const { return POP3User ? POP3User : User; }
  std::optional<std::string> IMAPUserOrDefault() const { return IMAPUser ? IMAPUser : User; }
};

// $XDG_CONFIG_HOME/hongyan/hongyan.conf, or ~/.config/hongyan/hongyan.conf
// when XDG_CONFIG_HOME is unset or empty; empty when neither is known.
std::string DefaultAccountFilePath();

// Reads the account of the INI file at path: group "[account]", or
// "[account NAME]" when name is given. Other groups are left to the
// programs they belong to. A missing file is no account (std::nullopt)
// unless required, as is a file without the group unless a name was asked
// for. Raises EIdAccountError "FILE:LINE: key 'KEY': reason" for a key the
// account cannot have, a value of the wrong type, or a password in a file
// that group or others may read; "FILE: reason" for a file that cannot be
// read or an account name not found.
std::optional<TIdAccount> ReadAccountFile(const std::string& path, const std::string& name,
                                          bool required);

// The accounts of the file that have keys, in file order: "default" for
// "[account]", NAME for "[account NAME]". Raises EIdAccountError when the
// file cannot be read.
std::vector<std::string> AccountNames(const std::string& path);

// What keeps a text from being an account's name. The name is the group
// "[account NAME]" and the account's folder in the store, so it is one
// path segment of its own (no "/" or "\\", no leading dot, no control
// characters), holds no "[", "]" or ";", has no blank at either end and is
// at most kLongestAccountName bytes.
enum class TIdAccountNameFault { None, Empty, TooLong, LeadingDot, EdgeBlank, Control, Slash, Bracket };
constexpr size_t kLongestAccountName = 64;
TIdAccountNameFault AccountNameFault(std::string_view name);
// The fault in words; empty when the name can be an account's.
std::string AccountNameReason(std::string_view name);

// Why value cannot be the account's key, or empty when it can (a key not
// of an account, a port out of range, a word not among the key's words).
// The window checks its settings with it too.
std::string AccountValueReason(std::string_view key, std::string_view value);

// One "key = value" of an INI text, in its group ("" before any group).
struct TIdIniValue {
  std::string Group;
  std::string Key;
  std::string Value;
};
// The values of an INI text in the dialect of the account file, in text
// order; false at a line that is neither a group nor a key. The window's
// settings read the file through it.
bool ParseIniText(const std::string& text, std::vector<TIdIniValue>& values);
