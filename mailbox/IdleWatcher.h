#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "mailbox/NewMailNotifier.h"
#include "store/IdMailStore.h"

class QProcess;
class QTimer;

// New mail as the servers tell it: for each IMAP account of the account
// file (an imap_host in its group), one `hongyan-sync --idle --progress`
// child keeps the store in step while the window is open. Whenever a child
// reports, the store is read anew (the window's counts follow through its
// store watcher) and the messages new to the store, unread and in an
// INBOX, are told by NewMail. A child that ends is started again after a
// pause that doubles each time (up to five minutes) and starts small again
// after a child that ran a while. Children get SIGTERM and are waited for
// when the watcher stops or goes, and die with this process if it is
// killed. Two syncs of one account never work at once: hongyan-sync's lock
// has the window's 收信 wait for a pass that runs, and the other way round.
class TIdleWatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFirstBackOffMs = 2000;
  static constexpr int kLongestBackOffMs = 5 * 60 * 1000;
  // A child that ran this long before it ended starts the pause anew.
  static constexpr int kSteadyRunMs = 60 * 1000;
  // Output is gathered this long before the store is read.
  static constexpr int kReadDelayMs = 300;
  static constexpr int kStopWaitMs = 5000;

  explicit TIdleWatcher(std::shared_ptr<TMailStore> store, QObject* parent = nullptr);
  ~TIdleWatcher() override;

  // The program to run (by default ProjectProgram("hongyan-sync")) and the
  // account file (by default the one every tool reads); taken at the next
  // Start.
  void SetProgram(const QString& program) { program_ = program; }
  void SetAccountFile(const QString& path) { accountFile_ = path; }
  void SetBackOff(int firstMs, int longestMs);

  // (Re)reads the account file and starts a child for each IMAP account.
  void Start();
  // Every child ended: SIGTERM, a wait, SIGKILL for one that stays.
  void Stop();

  QStringList Accounts() const;
  // The child's process id, 0 while none runs.
  qint64 ProcessId(const QString& account) const;
  // The pause before the account's next start.
  int BackOffMs(const QString& account) const;

 signals:
  // The messages the store took in since the last reading, unread, in an
  // INBOX, by folder.
  void NewMail(const std::vector<TNewMail>& mail);
  // The store was read anew after a child's report.
  void StoreRead();
  // The child's latest progress line.
  void Progress(const QString& account, const QString& line);

 private:
  struct TChild;

  void Launch(TChild& child);
  void Exited(TChild& child);
  void ReadStore();

  std::shared_ptr<TMailStore> store_;
  QString program_;
  QString accountFile_;
  int firstBackOffMs_ = kFirstBackOffMs;
  int longestBackOffMs_ = kLongestBackOffMs;
  std::vector<std::unique_ptr<TChild>> children_;
  QTimer* readTimer_;
  bool reading_ = false;
  bool readAgain_ = false;
};
