/*
 * Turns the words of account settings into login mechanisms and copies an account onto an SMTP
 * client, picking the default port from the TLS policy.
 */
#include "smtp/IdSMTPAccount.h"

namespace {

constexpr int kSubmissionPort = 25;
constexpr int kImplicitTLSPort = 465;

}  // namespace

// Compares exactly, case included: "plain" matches, "Plain" gives nothing.
std::optional<TIdSMTPAuthMechanism> AuthMechanismFromName(std::string_view name) {
  if (name == "auto") return amAuto;
  if (name == "plain") return amPlain;
  if (name == "login") return amLogin;
  if (name == "cram-md5") return amCramMD5;
  if (name == "xoauth2") return amXOAuth2;
  return std::nullopt;
}

void ApplySMTPAccount(TIdSMTP& client, const TIdSMTPAccount& account,
                      const std::function<std::string()>& password) {
  client.SetHost(account.Host);
  client.SetPort(
      account.Port.value_or(account.TLSPolicy == tpImplicit ? kImplicitTLSPort : kSubmissionPort));
  client.SetTLSPolicy(account.TLSPolicy);
  client.SetCAFile(account.CAFile);
  // Without a user name any login set on the client earlier is overwritten, and password is not
  // called.
  if (account.Username.empty()) {
    client.SetAuthenticationType(atNone);
    client.SetUsername("");
    client.SetPassword("");
    return;
  }
  client.SetAuthenticationType(atMechanism);
  client.SetAuthMechanism(account.AuthMechanism);
  client.SetUsername(account.Username);
  client.SetPassword(password());
}
