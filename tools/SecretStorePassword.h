#pragma once

#include <optional>
#include <string>

// The password that the window keeps for user's SMTP login at host (both in
// UTF-8; host empty for this machine) in the desktop's secret store: the
// item the window writes, service "hongyan" and key "smtp:USER@HOST".
// Nothing when the store has none, is locked, or no store answers on the
// session bus (scripts, cron).
std::optional<std::string> SecretStoreSmtpPassword(const std::string& user,
                                                   const std::string& host);
