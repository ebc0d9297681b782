// The mailbox window over a large folder, off screen: the time from
// choosing the folder to its first rows, the longest stall of the event
// loop while the list is scrolled from top to bottom, the time to show a
// 1 MiB message and to have all its text in the view, the time for a
// search's first rows (the model alone, then through the search box), and
// the peak RSS. Prints one "name value unit" line per figure.
//
//   hongyan_bench_window [--messages N] [--store DIR]
//
// Without --store, a store of N small messages and one of 1 MiB is written
// into a temporary folder first (not timed).

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QAction>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "coders/IdMessageCoder.h"
#include "mailbox/LongTextView.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/MessageView.h"
#include "mailbox/SafeHtmlView.h"
#include "maildir/IdMaildir.h"
#include "platform/IdException.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw EIdException("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void MakeStore(const std::string& root, int count) {
  const std::string inbox = root + "/Bench/INBOX";
  MakeMaildir(inbox);
  for (int i = 0; i < count; ++i) {
    char date[64];
    std::snprintf(date, sizeof date, "Date: Thu, %02d Jan 2026 %02d:%02d:%02d +0000\n", 1 + i % 28,
                  (i / 3600) % 24, (i / 60) % 60, i % 60);
    WriteFile(inbox + "/cur/" + std::to_string(i) + ":2,S",
              "From: 寄件人 " + std::to_string(i % 500) + " <s" + std::to_string(i % 500) +
                  "@example.org>\nTo: me@example.org\nSubject: 第 " + std::to_string(i) +
                  " 封郵件 report\n" + date + "Message-ID: <" + std::to_string(i) +
                  "@bench>\nContent-Type: text/plain; charset=utf-8\n\n週報內容 " +
                  std::to_string(i) + "\n");
  }
  std::string big = "From: big@example.org\nSubject: 大郵件\nDate: Fri, 30 Jan 2026 23:59:59 +0000\n"
                    "Content-Type: text/plain; charset=utf-8\n\n";
  while (big.size() < 1024 * 1024) big += "一行中文和 English 混合的文字，用來量顯示的時間。\n";
  WriteFile(inbox + "/cur/big:2,S", big);
}

int Fail(const char* what) {
  std::fprintf(stderr, "hongyan_bench_window: %s\n", what);
  return 1;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The longest gap between two turns of the event loop while work runs.
class TStallMeter {
 public:
  TStallMeter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ != 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start(0);
  }
  double LongestMs() const { return longest_ / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// Turns the event loop until the next signal of sender that comes with
// done() true, without the sleeps of QTest::qWaitFor, which would add to
// the times and the stalls measured. True unless a minute passes first.
template <typename TSender, typename TSignal>
bool RunUntilNext(TSender* sender, TSignal signal, const std::function<bool()>& done) {
  QEventLoop loop;
  bool reached = false;
  const QMetaObject::Connection connection = QObject::connect(sender, signal, &loop, [&] {
    if (!done()) return;
    reached = true;
    loop.quit();
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return reached;
}

// The same, or at once when done() is true already.
template <typename TSender, typename TSignal>
bool RunUntil(TSender* sender, TSignal signal, const std::function<bool()>& done) {
  return done() || RunUntilNext(sender, signal, done);
}

}  // namespace

int main(int argc, char* argv[]) {
  RegisterMessageEncoders();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the program does: an HTML message shown is drawn by the HTML engine.
  PrepareHtmlEngine();
  QApplication application(argc, argv);
  int count = 100000;
  QString storeDir;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--messages") count = arguments[i + 1].toInt();
    if (arguments[i] == "--store") storeDir = arguments[i + 1];
  }
  QTemporaryDir temporary;
  std::string root = storeDir.toStdString();
  if (root.empty()) {
    root = temporary.path().toStdString();
    std::fprintf(stderr, "writing %d messages into %s\n", count, root.c_str());
    MakeStore(root, count);
  }
  auto store = std::make_shared<TMailStore>(root);
  std::fprintf(stderr, "indexing\n");
  store->Update();

  TMailboxWindow window(store);
  window.resize(1200, 800);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return Fail("the window never showed");
  TMessageListModel* model = window.Messages();

  QElapsedTimer clock;
  clock.start();
  window.SelectFolder(QStringLiteral("Bench/INBOX"));
  if (!RunUntil(model, &TMessageListModel::PageLoaded, [&] { return model->rowCount() > 0; })) {
    return Fail("no rows");
  }
  window.MessageList()->repaint();
  std::printf("first_rows_ms %.1f ms\n", clock.nsecsElapsed() / 1e6);

  {
    TStallMeter stalls;
    clock.restart();
    QScrollBar* bar = window.MessageList()->verticalScrollBar();
    while (model->canFetchMore({}) || model->Loading() || bar->value() < bar->maximum()) {
      bar->setValue(bar->maximum());
      QTest::qWait(1);
    }
    std::printf("scroll_to_bottom_rows %d rows\n", model->rowCount());
    std::printf("scroll_to_bottom_ms %.1f ms\n", clock.nsecsElapsed() / 1e6);
    std::printf("scroll_longest_stall_ms %.1f ms\n", stalls.LongestMs());
  }

  window.MessageList()->scrollToTop();
  int big = -1;
  for (int row = 0; row < model->rowCount() && big < 0; ++row) {
    if (model->Summary(row)->Subject == "大郵件") big = row;
  }
  {
    TStallMeter stalls;
    clock.restart();
    window.MessageList()->selectRow(big);
    if (!RunUntil(window.View(), &TMessageView::Shown,
                  [&] { return window.View()->Content().has_value(); })) {
      return Fail("the message never showed");
    }
    window.View()->repaint();
    std::printf("show_1mib_message_ms %.1f ms\n", clock.nsecsElapsed() / 1e6);
    TLongTextView* text = window.View()->PlainBody();
    if (!text->Complete() &&
        !RunUntil(text, &TLongTextView::Completed, [&] { return text->Complete(); })) {
      return Fail("the message's text never came whole");
    }
    std::printf("show_1mib_all_text_ms %.1f ms\n", clock.nsecsElapsed() / 1e6);
    std::printf("show_1mib_longest_stall_ms %.1f ms\n", stalls.LongestMs());
  }

  // The store and the model alone, then the search box as a user meets it:
  // the text put in at once (as an input method commits a word), searched
  // in this account's folders, until the first rows are painted.
  const auto idle = [&] { return !model->Loading() && !window.SearchPending(); };
  auto searchStalls = std::make_unique<TStallMeter>();
  for (const char* query : {"週報", "from:s42", "report"}) {
    clock.restart();
    model->ShowSearch(QString::fromUtf8(query));
    if (!RunUntil(model, &TMessageListModel::PageLoaded, idle)) return Fail("no search");
    window.MessageList()->repaint();
    std::printf("search_model_first_rows_ms[%s] %.1f ms (%d rows)\n", query,
                clock.nsecsElapsed() / 1e6, model->rowCount());
  }
  for (const char* query : {"週報", "from:s42", "report"}) {
    if (!window.SearchBox()->text().isEmpty()) {
      window.SearchBox()->clear();
      if (!RunUntilNext(model, &TMessageListModel::PageLoaded, idle)) return Fail("no folder");
    }
    clock.restart();
    window.SearchBox()->setText(QString::fromUtf8(query));
    if (!RunUntilNext(model, &TMessageListModel::PageLoaded, idle)) return Fail("no search");
    window.MessageList()->repaint();
    std::printf("search_box_first_rows_ms[%s] %.1f ms (%d rows)\n", query,
                clock.nsecsElapsed() / 1e6, model->rowCount());
  }
  std::printf("search_longest_stall_ms %.1f ms\n", searchStalls->LongestMs());
  searchStalls.reset();
  // Typed a key at a time, 8 keys a second: from the last key.
  {
    window.SearchBox()->clear();
    if (!RunUntilNext(model, &TMessageListModel::PageLoaded, idle)) return Fail("no folder");
    const QString typed = QStringLiteral("report");
    for (const QChar key : typed) {
      QTest::qWait(125);
      clock.restart();
      window.SearchBox()->insert(QString(key));
    }
    if (!RunUntilNext(model, &TMessageListModel::PageLoaded, idle)) return Fail("no search");
    window.MessageList()->repaint();
    std::printf("search_typed_first_rows_ms[report] %.1f ms (%d rows)\n",
                clock.nsecsElapsed() / 1e6, model->rowCount());
  }
  // A sync storing 10 000 messages into the folder shown, 500 at a time as
  // it makes them durable, the store read anew at most every 300 ms as the
  // IDLE watcher does: the longest stall until every one is indexed.
  {
    window.SearchBox()->clear();
    if (!RunUntilNext(model, &TMessageListModel::PageLoaded, idle)) return Fail("no folder");
    constexpr int kSynced = 10000;
    constexpr int kBatch = 500;
    const std::string inbox = root + "/Bench/INBOX";
    int indexed = 0;
    const QRegularExpression added(QStringLiteral("(\\d+) 封新郵件"));
    QObject::connect(&window, &TMailboxWindow::ChangeDone, [&] {
      const QRegularExpressionMatch match = added.match(window.StatusText()->text());
      if (match.hasMatch()) indexed += match.captured(1).toInt();
    });
    TStallMeter stalls;
    clock.restart();
    std::thread sync([&] {
      for (int i = 0; i < kSynced; ++i) {
        WriteFile(inbox + "/tmp/sync" + std::to_string(i),
                  "From: sync@example.org\nSubject: 同步 " + std::to_string(i) +
                      "\nDate: Sat, 31 Jan 2026 00:00:00 +0000\n\n同步的郵件\n");
        if ((i + 1) % kBatch == 0) {
          for (int j = i + 1 - kBatch; j <= i; ++j) {
            const std::string name = "sync" + std::to_string(j);
            std::rename((inbox + "/tmp/" + name).c_str(), (inbox + "/new/" + name).c_str());
          }
        }
      }
    });
    QAction* getMail = window.Action(QStringLiteral("收信"));
    QElapsedTimer sinceRead;
    sinceRead.start();
    while (indexed < kSynced || !getMail->isEnabled()) {
      if (getMail->isEnabled() && sinceRead.elapsed() >= 300) {
        sinceRead.restart();
        getMail->trigger();
      }
      if (clock.elapsed() > 180000) {
        sync.join();
        return Fail("the synced messages were never all indexed");
      }
      QTest::qWait(1);
    }
    sync.join();
    std::printf("sync_10000_indexed_ms %.1f ms\n", clock.nsecsElapsed() / 1e6);
    std::printf("sync_longest_stall_ms %.1f ms\n", stalls.LongestMs());
  }
  std::printf("peak_rss_mib %.1f MiB\n", PeakRssKiB() / 1024.0);
  return 0;
}
