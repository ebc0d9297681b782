#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "smtp/IdSMTP.h"

// Where and how a client sends: the server, its protection and the login,
// as an account file, the command line or the window's settings name them.
struct TIdSMTPAccount {
  std::string Host;  // empty: this machine
  // Unset: 465 with implicit TLS, else 25.
  std::optional<int> Port;
  TIdSMTPTLSPolicy TLSPolicy = tpNone;
  std::string CAFile;  // empty: the system's trust store
  // Empty: no login.
  std::string Username;
  TIdSMTPAuthMechanism AuthMechanism = amAuto;
};

// auto, plain, login, cram-md5, xoauth2; nothing for any other word.
std::optional<TIdSMTPAuthMechanism> AuthMechanismFromName(std::string_view name);

// Sets the client's server, port, TLS policy and CA file; with a user name
// also a login that must succeed, whose password comes from password (asked
// only then). The client's rules keep the login out of clear text unless
// the policy is tpNone.
void ApplySMTPAccount(TIdSMTP& client, const TIdSMTPAccount& account,
                      const std::function<std::string()>& password);
