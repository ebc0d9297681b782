#pragma once

#include <QHash>
#include <QString>
#include <optional>

// The window's login passwords: kept in the desktop's secret store, never
// in a file. Where no secret store answers, a password lives in memory
// for the rest of the run only. Passwords are never logged.
class TPasswordStore {
 public:
  // The password of user at host (empty: this machine): from this run's
  // memory, else from the secret store; nothing when neither has it.
  std::optional<QString> Find(const QString& user, const QString& host);
  // Keeps password for the rest of the run, and in the secret store when
  // one answers.
  void Keep(const QString& user, const QString& host, const QString& password);

 private:
  QHash<QString, QString> remembered_;
  // The store failed once: it is not asked again this run.
  bool storeFailed_ = false;
};
