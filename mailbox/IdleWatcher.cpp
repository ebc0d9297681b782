/*
 * Runs one hongyan-sync child per IMAP account and turns its output into store reads and new-mail
 * signals. Start creates the children, Launch starts a process for one, and Exited arms the timer
 * that launches it again after a growing pause. Output and exits start a shared short timer, whose
 * end leads to ReadStore, which updates the store off the GUI thread and reports what is new. Stop
 * must cut the signal connections before it frees the children, since their handlers hold
 * references to them.
 */
#include "mailbox/IdleWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

#include "account/IdAccountFile.h"
#include "compose/AccountSettings.h"
#include "mailbox/ProjectProgram.h"
#include "mailbox/StoreTask.h"

// One account's slot, which outlives its processes: Process is null between an exit and the next
// launch, while Restart counts down the pause. BackOffMs is the pause the next exit will use.
struct TIdleWatcher::TChild {
  QString Account;
  QProcess* Process = nullptr;
  QTimer* Restart = nullptr;
  QElapsedTimer Started;
  int BackOffMs = 0;
};

namespace {

// The IMAP accounts of the account file, in file order; none when it
// cannot be read.
QStringList ImapAccounts(const QString& path) {
  QStringList accounts;
  const std::string file = QFile::encodeName(path).toStdString();
  try {
    for (const std::string& name : AccountNames(file)) {
      // The name "default" stands for the unnamed group and is passed as an empty name; Launch
      // makes the same translation by leaving out --account.
      const std::optional<TIdAccount> account =
          ReadAccountFile(file, name == "default" ? std::string() : name, false);
      if (account && account->IMAPHost) accounts << QString::fromStdString(name);
    }
  } catch (const EIdAccountError&) {
    // A broken file starts nothing; hongyan-sync would only refuse it.
  }
  return accounts;
}

// The child dies with the window's process, however that ends.
void DieWithParent() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace

TIdleWatcher::TIdleWatcher(std::shared_ptr<TMailStore> store, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      program_(ProjectProgram(QStringLiteral("hongyan-sync"))),
      accountFile_(AccountFilePath()),
      readTimer_(new QTimer(this)) {
  readTimer_->setSingleShot(true);
  readTimer_->setInterval(kReadDelayMs);
  connect(readTimer_, &QTimer::timeout, this, [this] { ReadStore(); });
  // A quit ends the children before the event loop is gone.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // The destructor calls Stop as well; the second call finds no children and does nothing.
    connect(application, &QCoreApplication::aboutToQuit, this, [this] { Stop(); });
  }
}

TIdleWatcher::~TIdleWatcher() { Stop(); }

void TIdleWatcher::SetBackOff(int firstMs, int longestMs) {
  firstBackOffMs_ = firstMs;
  longestBackOffMs_ = longestMs;
}

void TIdleWatcher::Start() {
  // Ends the earlier children first, so that calling Start again never leaves two for one account.
  Stop();
  if (program_.isEmpty()) return;
  for (const QString& account : ImapAccounts(accountFile_)) {
    auto child = std::make_unique<TChild>();
    child->Account = account;
    child->BackOffMs = firstBackOffMs_;
    child->Restart = new QTimer(this);
    child->Restart->setSingleShot(true);
    // The timer and the process handlers keep this address. It stays valid as children_ grows,
    // because the vector moves the owning pointers and not the objects.
    TChild* raw = child.get();
    connect(child->Restart, &QTimer::timeout, this, [this, raw] { Launch(*raw); });
    children_.push_back(std::move(child));
    Launch(*raw);
  }
}

void TIdleWatcher::Launch(TChild& child) {
  auto* process = new QProcess(this);
  child.Process = process;
  process->setProgram(program_);
  QStringList arguments = {QStringLiteral("--idle"), QStringLiteral("--progress"),
                           QStringLiteral("--store"), QString::fromStdString(store_->Root()),
                           QStringLiteral("--config"), accountFile_};
  // The [account] group is hongyan-sync's account when none is named.
  if (child.Account != QLatin1String("default")) arguments << QStringLiteral("--account") << child.Account;
  process->setArguments(arguments);
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setChildProcessModifier(DieWithParent);
  connect(process, &QProcess::readyReadStandardError, this, [this, &child, process] {
    if (const QString line = LatestProgressLine(*process); !line.isEmpty()) {
      emit Progress(child.Account, line);
    }
    // Not restarted by each line: a long pass is read every so often.
    if (!readTimer_->isActive()) readTimer_->start();
  });
  connect(process, &QProcess::finished, this, [this, &child] { Exited(child); });
  // A process that fails to start never emits finished, so this is its only way to Exited. Other
  // errors are left out here, as a crash also emits finished.
  connect(process, &QProcess::errorOccurred, this, [this, &child](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Exited(child);
  });
  child.Started.start();
  process->start();
}

void TIdleWatcher::Exited(TChild& child) {
  // A null Process means this exit was already handled, and a second pass would double the pause
  // again.
  if (child.Process == nullptr) return;
  // Called from the process's own signal, so it must not be deleted on the spot.
  child.Process->deleteLater();
  child.Process = nullptr;
  if (child.Started.elapsed() >= kSteadyRunMs) child.BackOffMs = firstBackOffMs_;
  // The pause is used first and doubled afterwards. By default quick failures wait 2, 4, 8 seconds
  // and so on to 256, then 300 each time; a run of 60 seconds or more goes back to 2.
  child.Restart->start(child.BackOffMs);
  child.BackOffMs = std::min(child.BackOffMs * 2, longestBackOffMs_);
  // What it stored before it ended.
  if (!readTimer_->isActive()) readTimer_->start();
}

// All children get SIGTERM before the first wait, so they shut down side by side rather than one
// after another.
void TIdleWatcher::Stop() {
  std::vector<QProcess*> running;
  for (const auto& child : children_) {
    child->Restart->stop();
    if (child->Process == nullptr) continue;
    // Without this, the wait below would deliver finished to Exited, which would schedule a
    // restart.
    child->Process->disconnect(this);
    child->Process->terminate();
    running.push_back(child->Process);
    child->Process = nullptr;
  }
  for (QProcess* process : running) {
    if (!process->waitForFinished(kStopWaitMs)) {
      process->kill();
      process->waitForFinished(kStopWaitMs);
    }
    // Deleted directly, since the event loop that deleteLater needs may be ending.
    delete process;
  }
  for (const auto& child : children_) delete child->Restart;
  children_.clear();
}

QStringList TIdleWatcher::Accounts() const {
  QStringList accounts;
  for (const auto& child : children_) accounts << child->Account;
  return accounts;
}

qint64 TIdleWatcher::ProcessId(const QString& account) const {
  for (const auto& child : children_) {
    if (child->Account == account && child->Process != nullptr) return child->Process->processId();
  }
  return 0;
}

int TIdleWatcher::BackOffMs(const QString& account) const {
  for (const auto& child : children_) {
    if (child->Account == account) return child->BackOffMs;
  }
  return 0;
}

void TIdleWatcher::ReadStore() {
  // One read at a time. Requests that arrive during a read are folded into a single further one,
  // so nothing stored after that read began is missed.
  if (reading_) {
    readAgain_ = true;
    return;
  }
  reading_ = true;
  std::shared_ptr<TMailStore> store = store_;
  RunOffGuiThread<std::vector<TNewMail>>(
      this,
      [store] {
        TMailChange change;
        store->Update({}, &change);
        return NewUnreadInInboxes(*store, change.Added);
      },
      [this](TTaskResult<std::vector<TNewMail>> result) {
        // Cleared whether or not the read gave a value, or one failure would block all later
        // reads.
        reading_ = false;
        emit StoreRead();
        if (result.Value && !result.Value->empty()) emit NewMail(*result.Value);
        if (readAgain_) {
          readAgain_ = false;
          ReadStore();
        }
      });
}
