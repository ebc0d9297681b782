#include "compose/PasswordStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace {

const QString kService = QStringLiteral("hongyan");

QString EntryKey(const QString& protocol, const QString& user, const QString& host) {
  return QStringLiteral("%1:%2@%3").arg(protocol, user, host);
}

// Runs a secret-store job to its end. The window takes no input meanwhile:
// the wait is short, and a click must not start a second action.
bool RunJob(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return job.error() == QKeychain::NoError;
}

}  // namespace

std::optional<QString> TPasswordStore::Find(const QString& user, const QString& host,
                                            const QString& protocol) {
  const QString key = EntryKey(protocol, user, host);
  if (refused_.contains(key)) return std::nullopt;
  if (const auto known = remembered_.constFind(key); known != remembered_.cend()) return *known;
  if (storeFailed_) return std::nullopt;
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(key);
  if (!RunJob(job)) {
    // No entry is an answer; any other error means no store to ask.
    if (job.error() != QKeychain::EntryNotFound) storeFailed_ = true;
    return std::nullopt;
  }
  remembered_.insert(key, job.textData());
  return job.textData();
}

void TPasswordStore::Keep(const QString& user, const QString& host, const QString& password,
                          const QString& protocol) {
  const QString key = EntryKey(protocol, user, host);
  refused_.remove(key);
  remembered_.insert(key, password);
  if (storeFailed_) return;
  QKeychain::WritePasswordJob job(kService);
  job.setKey(key);
  job.setTextData(password);
  if (!RunJob(job)) storeFailed_ = true;
}

void TPasswordStore::Forget(const QString& user, const QString& host, const QString& protocol) {
  const QString key = EntryKey(protocol, user, host);
  remembered_.remove(key);
  if (storeFailed_) return;
  QKeychain::DeletePasswordJob job(kService);
  job.setKey(key);
  // No entry is as good as one deleted.
  if (!RunJob(job) && job.error() != QKeychain::EntryNotFound) storeFailed_ = true;
}

void TPasswordStore::Refuse(const QString& user, const QString& host) {
  const QString key = EntryKey(QStringLiteral("smtp"), user, host);
  remembered_.remove(key);
  refused_.insert(key);
}
