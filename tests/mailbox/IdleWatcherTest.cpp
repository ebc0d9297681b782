// The IMAP accounts' hongyan-sync --idle children: started for each IMAP
// account of the account file, started again after growing pauses, ended
// with SIGTERM when the window goes; and with the real program against a
// private Dovecot, mail appended on the server reaches the store and the
// desktop without 收信.
#include <gtest/gtest.h>

#include <QTest>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox/FolderTreeModel.h"
#include "mailbox/IdleWatcher.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/NewMailNotifier.h"
#include "tests/mailbox/MailboxTestStore.h"
#include "tests/mailbox/RecordingNotifier.h"
#include "tests/support/DovecotImapServer.h"
#include "tests/support/TestSupport.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

std::string Script(const TTempDir& dir, const std::string& name, const std::string& body) {
  return WriteProgram(dir.File(name), "#!/bin/bash\n" + body);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A child that ends at once is started again after pauses that double up
// to the longest, one at a time per account; only IMAP accounts get one,
// each with its own --account but the [account] group, which is
// hongyan-sync's own default.
TEST(IdleWatcherTest, AChildThatEndsAtOnceIsStartedAgainAfterGrowingPauses) {
  TMailboxTestStore fixture;
  TTempDir dir;
  WriteFileBytes(dir.File("account.conf"),
                 "[account]\nimap_host = a.example\n"
                 "[account work]\nimap_host = b.example\n"
                 "[account pop]\npop3_host = c.example\n"
                 "[account send]\nhost = d.example\n");
  const std::string log = dir.File("log");
  const std::string program = Script(
      dir, "fake-sync",
      "exec 9>>\"" + dir.File("lock") + "-$(basename \"${*: -1}\")\"\n"
      "flock -n 9 || echo CLASH >> \"" + log + "\"\n"
      "echo \"$(date +%s%N) $*\" >> \"" + log + "\"\n"
      "sleep 0.05\nexit 1\n");
  TIdleWatcher watcher(fixture.Store());
  watcher.SetProgram(QString::fromStdString(program));
  watcher.SetAccountFile(QString::fromStdString(dir.File("account.conf")));
  watcher.SetBackOff(100, 400);
  watcher.Start();
  EXPECT_EQ(watcher.Accounts(), (QStringList{"default", "work"}));
  QTest::qWait(2500);
  watcher.Stop();

  const std::string common = "--idle --progress --store " + fixture.Root() + " --config " +
                             dir.File("account.conf");
  std::map<std::string, std::vector<double>> starts;
  for (const std::string& line : Lines(ReadFileBytes(log))) {
    ASSERT_NE(line, "CLASH");
    const size_t blank = line.find(' ');
    const std::string arguments = line.substr(blank + 1);
    const std::string account = arguments == common ? "default"
                                : arguments == common + " --account work" ? "work"
                                                                          : arguments;
    starts[account].push_back(std::stod(line.substr(0, blank)) / 1e9);
  }
  ASSERT_EQ(starts.size(), 2u) << ReadFileBytes(log);
  for (const auto& [account, times] : starts) {
    SCOPED_TRACE(account);
    // 0, 0.1, 0.3, 0.7, 1.1, 1.5, 1.9, 2.3 s at the earliest, plus each
    // child's run.
    ASSERT_GE(times.size(), 3u);
    EXPECT_LE(times.size(), 8u);
    for (size_t i = 1; i < times.size(); ++i) {
      const double pause = std::min(100 << (i - 1), 400) / 1000.0;
      EXPECT_GE(times[i] - times[i - 1], 0.9 * pause) << "start " << i;
    }
  }
  EXPECT_EQ(watcher.Accounts(), QStringList());
}

// The window's children get SIGTERM and are waited for when it goes, and
// would get it from the kernel if the window's process were killed: none
// is left behind.
TEST(IdleWatcherTest, TheChildrenEndWithTheWindow) {
  TMailboxTestStore fixture;
  TTempDir dir;
  WriteFileBytes(dir.File("account.conf"), "[account]\nimap_host = a.example\n");
  // It says whether it would die with the window's process too
  // (PR_GET_PDEATHSIG), and whether it was asked to end.
  const std::string program = Script(
      dir, "fake-sync",
      "exec python3 - <<'EOF'\n"
      "import ctypes, os, signal, time\n"
      "def ended(*_):\n"
      "    open('" + dir.File("log") + "', 'a').write('term\\n')\n"
      "    os._exit(0)\n"
      "signal.signal(signal.SIGTERM, ended)\n"
      "death = ctypes.c_int()\n"
      "ctypes.CDLL(None).prctl(2, ctypes.byref(death))\n"
      "open('" + dir.File("death") + "', 'w').write(str(death.value))\n"
      "open('" + dir.File("pid") + "', 'w').write('%d\\n' % os.getpid())\n"
      "while True: time.sleep(1)\n"
      "EOF\n");
  auto window = std::make_unique<TMailboxWindow>(fixture.Store());
  window->IdleWatcher()->SetProgram(QString::fromStdString(program));
  window->IdleWatcher()->SetAccountFile(QString::fromStdString(dir.File("account.conf")));
  window->IdleWatcher()->Start();
  ASSERT_TRUE(WaitFor([&] {
    return ::access(dir.File("pid").c_str(), F_OK) == 0 && ReadFileBytes(dir.File("pid")).ends_with("\n");
  }));
  const pid_t pid = std::stoi(ReadFileBytes(dir.File("pid")));
  EXPECT_EQ(window->IdleWatcher()->ProcessId("default"), pid);
  ASSERT_EQ(::kill(pid, 0), 0);
  window.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(ReadFileBytes(dir.File("log")), "term\n");
  EXPECT_EQ(ReadFileBytes(dir.File("death")), std::to_string(SIGTERM));
}

// The whole road with the real program: a message appended on the server
// by another client is in the window's store moments later, and the
// desktop is told of it; one already read there is stored but not told.
TEST(IdleWatcherDovecot, MailAppendedOnTheServerReachesTheStoreAndTheDesktop) {
  std::unique_ptr<TDovecotImapServer> server;
  try {
    server = std::make_unique<TDovecotImapServer>();
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no private Dovecot: " << error.what();
  }
  TMailboxTestStore fixture;
  TTempDir dir;
  WriteFileBytes(dir.File("password"), std::string(TDovecotImapServer::kPassword) + "\n");
  WriteFileBytes(dir.File("account.conf"),
                 "[account]\nimap_user = " + std::string(TDovecotImapServer::kUser) +
                     "\nimap_host = 127.0.0.1\nimap_port = " + std::to_string(server->Port()) +
                     "\nimap_tls = starttls\nca_file = " + TDovecotImapServer::CAFile() +
                     "\npassword_command = cat " + dir.File("password") + "\n");
  std::vector<QString> told;
  auto window = std::make_unique<TMailboxWindow>(fixture.Store());
  window->SetNewMailNotifier(std::make_unique<TRecordingNotifier>(&told));
  TIdleWatcher* idle = window->IdleWatcher();
  QString progress;
  QObject::connect(idle, &TIdleWatcher::Progress, [&](const QString&, const QString& line) { progress = line; });
  idle->SetProgram(HONGYAN_SYNC);
  idle->SetAccountFile(QString::fromStdString(dir.File("account.conf")));
  idle->Start();
  // The first pass done, the child waits on INBOX.
  ASSERT_TRUE(WaitFor([&] { return progress.endsWith("waiting for changes (IDLE)"); }, 30000))
      << progress.toStdString();
  EXPECT_TRUE(told.empty());

  const TPythonResult appended = server->RunImaplib(
      "M.append('INBOX', None, None, b'From: wong@example.org\\r\\nSubject: fresh\\r\\n"
      "Message-ID: <fresh@x>\\r\\n\\r\\nnew\\r\\n')\n"
      "M.append('INBOX', '(\\\\Seen)', None, b'From: wong@example.org\\r\\nSubject: seen\\r\\n"
      "Message-ID: <seen@x>\\r\\n\\r\\nread\\r\\n')");
  ASSERT_EQ(appended.ExitCode, 0) << appended.Errors;
  ASSERT_TRUE(WaitFor([&] { return fixture.Store()->List("default/INBOX").size() == 2; }, 30000))
      << progress.toStdString();
  ASSERT_TRUE(WaitFor([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<QString>{"鴻雁：新郵件|1 封新郵件（default）"});
  // The window's counts follow, without 收信.
  ASSERT_TRUE(WaitFor([&] {
    return window->Folders()->FolderIndex("default/INBOX").data(Qt::AccessibleTextRole).toString() ==
           "收件匣，1 封未讀，共 2 封";
  }));
  EXPECT_TRUE(window->Action("收信")->isEnabled());
}

}  // namespace
