#include "tools/SecretStorePassword.h"

#include <libsecret/secret.h>

namespace {

// The attributes of the window's items; the schema's own name is not
// matched, so that any program that wrote such an item finds it.
const SecretSchema kWindowItems = {
    "org.qt.keychain",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

std::optional<std::string> SecretStorePassword(const std::string& protocol, const std::string& user,
                                               const std::string& host) {
  const std::string key = protocol + ":" + user + "@" + host;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&kWindowItems, nullptr, &error, "server", "hongyan",
                                             "user", key.c_str(), nullptr);
  if (error != nullptr) {
    // No store to ask is no password, as an empty store is.
    g_error_free(error);
    return std::nullopt;
  }
  if (found == nullptr) return std::nullopt;
  std::string password(found);
  secret_password_free(found);  // wipes the copy the library held
  return password;
}

std::optional<std::string> SecretStoreSmtpPassword(const std::string& user,
                                                   const std::string& host) {
  return SecretStorePassword("smtp", user, host);
}

std::optional<std::string> SecretStoreReceivingPassword(const std::string& protocol,
                                                        const std::string& user,
                                                        const std::string& host,
                                                        const std::optional<std::string>& smtpUser,
                                                        const std::optional<std::string>& smtpHost) {
  if (std::optional<std::string> own = SecretStorePassword(protocol, user, host)) return own;
  if (!smtpUser || smtpUser->empty()) return std::nullopt;
  return SecretStoreSmtpPassword(*smtpUser, smtpHost.value_or(""));
}
