#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

// The window's login passwords: kept in the desktop's secret store, never
// in a file, under service "hongyan" and key "PROTOCOL:USER@HOST" (protocol
// "smtp" for sending, "imap" or "pop3" for a receiving password set apart
// from it, which hongyan-sync and hongyan-fetch read). Where no secret
// store answers, a password lives in memory for the rest of the run only.
// Passwords are never logged.
class TPasswordStore {
 public:
  // The password of user at host (empty: this machine): from this run's
  // memory, else from the secret store; nothing when neither has it, or
  // when the server refused the one known this run.
  std::optional<QString> Find(const QString& user, const QString& host,
                              const QString& protocol = QStringLiteral("smtp"));
  // Keeps password for the rest of the run, and in the secret store when
  // one answers.
  void Keep(const QString& user, const QString& host, const QString& password,
            const QString& protocol = QStringLiteral("smtp"));
  // Forgets the password, in memory and in the secret store.
  void Forget(const QString& user, const QString& host, const QString& protocol);
  // The server refused the login: the known password is not offered again
  // this run, so the user is asked; the store keeps its entry until a
  // password that works replaces it.
  void Refuse(const QString& user, const QString& host);

 private:
  QHash<QString, QString> remembered_;
  QSet<QString> refused_;
  // The store failed once: it is not asked again this run.
  bool storeFailed_ = false;
};
