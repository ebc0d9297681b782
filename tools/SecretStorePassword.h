#pragma once

#include <optional>
#include <string>

// The password that the window keeps for user's login of protocol ("smtp",
// "imap" or "pop3") at host (all in UTF-8; host empty for this machine) in
// the desktop's secret store: the item the window writes, service
// "hongyan" and key "PROTOCOL:USER@HOST". Nothing when the store has none,
// is locked, or no store answers on the session bus (scripts, cron).
std::optional<std::string> SecretStorePassword(const std::string& protocol, const std::string& user,
                                               const std::string& host);

// The item of the SMTP login, which hongyan-send reads.
std::optional<std::string> SecretStoreSmtpPassword(const std::string& user,
                                                   const std::string& host);

// The password of a receiving login (protocol "imap" or "pop3"): its own
// item, which the window keeps only when the user set a separate one,
// else the item of the same account's sending login (smtpUser at
// smtpHost), which receiving shares by default. No sending user: no
// sending item.
std::optional<std::string> SecretStoreReceivingPassword(const std::string& protocol,
                                                        const std::string& user,
                                                        const std::string& host,
                                                        const std::optional<std::string>& smtpUser,
                                                        const std::optional<std::string>& smtpHost);
