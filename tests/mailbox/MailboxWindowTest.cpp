/*
 * Drives the mailbox window, its folder tree, message list and text view, and the compose windows
 * opened from it, over a small mail store on disk. Reads, changes and child programs finish
 * through the event loop, so a test triggers something, waits for a condition and then looks at
 * the window, the store or a log file. Shell scripts take the place of the sync and fetch programs
 * and write down their arguments. main settles the locale, time zone and configuration folder
 * before any test runs, and also serves as the child process that one test kills.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTreeView>
#include <QPointer>
#include <QProcess>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "coders/IdMessageCoder.h"
#include "compose/AccountSettings.h"
#include "compose/QtMessagePump.h"
#include "platform/SystemLocale.h"
#include "mailbox/DraftKeeper.h"
#include "mailbox/FolderNames.h"
#include "mailbox/FolderTreeModel.h"
#include "mailbox/LongTextView.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/NewMailNotifier.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/IdleWatcher.h"
#include "mailbox/MessageView.h"
#include "mailbox/SafeHtmlView.h"
#include "mailbox/ValueLabel.h"
#include "compose/Unit1.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/mailbox/HtmlEngineTesting.h"
#include "tests/mailbox/MailboxTestStore.h"
#include "tests/mailbox/RecordingNotifier.h"
#include "tests/mailbox/SentReplyCheck.h"
#include "tests/support/SmtpServer.h"
#include <QListWidget>
#include <QTextEdit>

namespace {

// Keeps the event loop running while it waits, so timers, queued signals and the output of child
// processes are handled; a plain sleep would hold them back. It returns as soon as done() is true
// and gives false after ten seconds, which is why callers wrap it in ASSERT_TRUE.
bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// Accounts are the top rows of the tree and folders the rows below them: Child(model, 0, 2) is the
// third folder of the first account.
QModelIndex Child(const QAbstractItemModel& model, int account, int folder) {
  return model.index(folder, 0, model.index(account, 0));
}

TEST(FolderTreeModel, AccountsFoldersCaptionsAndUnreadCounts) {
  TMailboxTestStore fixture;
  TFolderTreeModel model(fixture.Store());
  model.Reload();
  ASSERT_TRUE(WaitFor([&] { return model.rowCount() == 1; }));
  EXPECT_EQ(model.index(0, 0).data().toString(), "Local");
  // INBOX, Sent and Trash. Trash holds no message, but it is a Maildir on the disk and so has its
  // row. The one unread message is the Big5 one, which lies in new; the other two in the inbox
  // carry the S flag.
  ASSERT_EQ(model.rowCount(model.index(0, 0)), 3);
  // Special folders in their Chinese names, the inbox first; its unread
  // count painted and spoken.
  EXPECT_EQ(Child(model, 0, 0).data().toString(), "收件匣 (1)");
  EXPECT_EQ(Child(model, 0, 0).data(Qt::AccessibleTextRole).toString(), "收件匣，1 封未讀，共 3 封");
  EXPECT_TRUE(Child(model, 0, 0).data(Qt::FontRole).value<QFont>().bold());
  // A folder with nothing unread has its bare name, with no number in brackets.
  EXPECT_EQ(Child(model, 0, 1).data().toString(), "寄件備份");
  EXPECT_EQ(Child(model, 0, 2).data().toString(), "垃圾桶");
  EXPECT_EQ(Child(model, 0, 1).data(TFolderTreeModel::FolderRole).toString(), "Local/Sent");
  EXPECT_EQ(model.FolderIndex("Local/Trash"), Child(model, 0, 2));
}

class MessageListTest : public ::testing::Test {
 protected:
  // Starts reading a folder and waits until the read has ended. ASSERT_TRUE returns only from the
  // function it stands in, so a wait that fails here is reported but doesn't end the calling test.
  // With sent, the list names recipients instead of senders.
  void Show(const QString& folder, bool sent = false) {
    model.ShowFolder(folder, sent);
    ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  }
  QString Cell(int row, int column) { return model.index(row, column).data().toString(); }

  TMailboxTestStore fixture;
  // Built from the fixture's store, so it has to stay declared after the fixture.
  TMessageListModel model{fixture.Store()};
};

TEST_F(MessageListTest, ColumnsMarksAndBoldUnread) {
  // The rows are the messages of 31, 30 and 1 December, so row 1 is the Big5 message: unread, with
  // an attachment, and sent at 12:00 UTC, which is 20:00 in the Taipei time zone main sets. Row 2
  // is the flagged one.
  Show("Local/INBOX");
  ASSERT_EQ(model.rowCount(), 3);
  // Newest first.
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "sale");
  EXPECT_EQ(Cell(1, TMessageListModel::SubjectColumn), "週報");
  EXPECT_EQ(Cell(1, TMessageListModel::CorrespondentColumn), "陳大文");
  EXPECT_EQ(Cell(1, TMessageListModel::AttachmentColumn), "附");
  EXPECT_EQ(Cell(2, TMessageListModel::FlagColumn), "★");
  EXPECT_EQ(Cell(0, TMessageListModel::FlagColumn), "");
  EXPECT_TRUE(model.index(1, 2).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model.index(0, 2).data(Qt::FontRole).value<QFont>().bold());
  // Nine characters reach from the two marks to the caption of the subject: a screen reader hears
  // that the row is unread and has an attachment before it hears what it is about.
  EXPECT_EQ(model.index(1, 2).data(Qt::AccessibleTextRole).toString().left(9), "未讀，有附件，主旨");
  EXPECT_EQ(model.headerData(TMessageListModel::CorrespondentColumn, Qt::Horizontal).toString(),
            "寄件人");
  // The date in the local time zone, Taipei here.
  EXPECT_EQ(Cell(1, TMessageListModel::DateColumn), "2025-12-30 20:00");
  // Sizes in Chinese, whatever the system's language.
  EXPECT_EQ(Cell(1, TMessageListModel::SizeColumn), "541 位元組");
}

TEST_F(MessageListTest, SentFolderListsRecipients) {
  Show("Local/Sent", true);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.headerData(TMessageListModel::CorrespondentColumn, Qt::Horizontal).toString(),
            "收件人");
  // The name comes from the To header; the message's From is the user's own address.
  EXPECT_EQ(Cell(0, TMessageListModel::CorrespondentColumn), "Chan");
}

TEST_F(MessageListTest, RowsComeInPages) {
  // Two full pages and a part of a third: fetchMore has to be called twice, and after that there
  // must be nothing left to fetch.
  const int count = 2 * TMessageListModel::kPageSize + 50;
  for (int i = 0; i < count; ++i) {
    char date[64];
    // Message i is dated i minutes after midnight, so i = 125 gives 02:05. Each message has a time
    // of its own, which fixes the order: the highest number is the newest. The hour stays below 24
    // only while count is at most 1440, that is, while a page has at most 695 rows.
    std::snprintf(date, sizeof date, "Date: Thu, 01 Jan 2026 %02d:%02d:00 +0000\n", i / 60, i % 60);
    fixture.Put("Local/Big", "cur", "m" + std::to_string(i) + ":2,S",
                "From: a@example.org\nSubject: n" + std::to_string(i) + "\n" + date + "\nx\n");
  }
  // Put only writes a file; the store doesn't list it until Update has looked at the folders
  // again.
  fixture.Store()->Update();
  Show("Local/Big");
  EXPECT_EQ(model.rowCount(), TMessageListModel::kPageSize);
  // One page is in, yet its first row is already the newest message of the whole folder, so the
  // order is settled before the pages are cut.
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "n" + QString::number(count - 1));
  for (int page = 2; page <= 3; ++page) {
    ASSERT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  }
  EXPECT_EQ(model.rowCount(), count);
  EXPECT_FALSE(model.canFetchMore({}));
  EXPECT_EQ(Cell(count - 1, TMessageListModel::SubjectColumn), "n0");

  // Another column than the date sorts the whole folder.
  model.sort(TMessageListModel::SubjectColumn, Qt::AscendingOrder);
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  // All rows are there after the sort with no further call to fetchMore.
  EXPECT_EQ(model.rowCount(), count);
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "n0");
  // These two come first whether subjects are compared as text or by their numbers, so the test
  // doesn't settle which of the two the sort does.
  EXPECT_EQ(Cell(1, TMessageListModel::SubjectColumn), "n1");
}

TEST_F(MessageListTest, ThreadsOnPutAnswersBelowWhatTheyAnswer) {
  // Writes one message that is already read; headers carries the Message-ID and the thread
  // headers, each with its own line end, since the blank line that closes the header block follows
  // directly.
  const auto put = [&](const std::string& name, const std::string& subject, const std::string& day,
                       const std::string& headers) {
    fixture.Put("Local/Threads", "cur", name + ":2,S",
                "From: a@example.org\nSubject: " + subject + "\nDate: " + day +
                    " Jan 2026 08:00:00 +0000\n" + headers + "\nx\n");
  };
  put("1", "root", "01", "Message-ID: <t1@example.org>\n");
  put("2", "other", "02", "Message-ID: <o@example.org>\n");
  put("3", "Re: root", "03", "Message-ID: <t2@example.org>\nIn-Reply-To: <t1@example.org>\n");
  // It has no In-Reply-To: its place comes from References, whose last id, t2, is the message it
  // answers. That puts it two levels below the root.
  put("4", "Re: Re: root", "04",
      "Message-ID: <t3@example.org>\nReferences: <t1@example.org> <t2@example.org>\n");
  fixture.Store()->Update();
  Show("Local/Threads");
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "Re: Re: root");
  model.SetThreaded(true);
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  ASSERT_EQ(model.rowCount(), 4);
  // Two more blanks stand before the arrow at each level. The thread comes above "other" although
  // its root, of 1 January, is older than that message of 2 January; the thread's newest message
  // is of 4 January. Within the thread an answer follows what it answers, so the oldest is on top.
  const QStringList expected = {"root", "  ↳ Re: root", "    ↳ Re: Re: root", "other"};
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Cell(row, TMessageListModel::SubjectColumn), expected[row]);
  model.SetThreaded(false);
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "Re: Re: root");
}

TEST_F(MessageListTest, SearchIsAVirtualFolderAndABadQuerySaysSo) {
  model.ShowSearch("週報");
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Cell(0, TMessageListModel::SubjectColumn), "週報");
  model.ShowSearch("is:flagged OR from:chan");
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  // Only the flagged message matches. The name asked for with from: is that of the recipient of
  // the sent message, not of a sender.
  EXPECT_EQ(model.rowCount(), 1);

  QString error;
  // Connected before the query is given, so the signal can't be missed. The failed query also has
  // to empty the list: rows left from the search before would look like its answer.
  QObject::connect(&model, &TMessageListModel::QueryFailed, [&](const QString& text) { error = text; });
  model.ShowSearch("(unclosed");
  ASSERT_TRUE(WaitFor([&] { return !model.Loading(); }));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(error.isEmpty());
}

// A long text comes in pieces, and once they are in, every character is
// there in order: across lines, along one line without a line end, and
// with characters of two UTF-16 units where a piece would end.
TEST(LongTextView, ShowsAllOfALongTextInPieces) {
  const qsizetype piece = TLongTextView::kPieceLength;
  QString lines;
  // At least three pieces of short lines, so that pieces are joined both inside lines and near
  // line ends.
  for (int i = 0; lines.size() < 3 * piece; ++i) lines += QStringLiteral("第 %1 行 line\n").arg(i);
  // Each emoji is two UTF-16 units. With the one letter in front, pairs start at odd offsets (1,
  // 3, 5), so a cut at an even length falls between the halves of a pair. A piece that ended there
  // would leave two broken characters.
  QString wide = QStringLiteral("a");
  while (wide.size() < 2 * piece + 9) wide += QString::fromUtf8("\xF0\x9F\x98\x80");  // 😀
  const struct {
    const char* what;
    QString text;
  } cases[] = {
      {"empty", QString()},
      {"short", QStringLiteral("one line")},
      {"lines", lines},
      {"one long line of surrogate pairs", wide},
      {"a piece exactly", QString(piece, QLatin1Char('x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLongTextView view;
    // The spy is in place before SetText, so a text that is complete within that call, as a short
    // one may be, is counted too.
    QSignalSpy completed(&view, &TLongTextView::Completed);
    view.SetText(c.text);
    // Text() is the whole text at once, while the widget's own document is still being filled.
    EXPECT_EQ(view.Text(), c.text);
    EXPECT_LE(view.toPlainText().size(), piece);  // the first piece alone
    ASSERT_TRUE(WaitFor([&] { return view.Complete(); }));
    EXPECT_EQ(view.toPlainText(), c.text);
    // Each line end starts a new block, so n line ends make n + 1 blocks, and the empty text has
    // one. A piece added as a paragraph of its own would make the count too high, even where the
    // characters are right.
    EXPECT_EQ(view.document()->blockCount(), c.text.count(QLatin1Char('\n')) + 1);
    // Exactly one signal for each text, the empty one included.
    EXPECT_EQ(completed.count(), 1);
  }
}

// A text set while the pieces of another are still coming replaces it
// whole: nothing of the first is added after.
TEST(LongTextView, ANewTextDropsThePiecesOfTheOneBefore) {
  TLongTextView view;
  view.SetText(QString(4 * TLongTextView::kPieceLength, QLatin1Char('a')));
  const QString second = QString(2 * TLongTextView::kPieceLength, QLatin1Char('b'));
  view.SetText(second);
  ASSERT_TRUE(WaitFor([&] { return view.Complete(); }));
  // Completion of the second text isn't enough: a piece of the first still waiting in the event
  // loop would arrive only now. The pause gives it the chance to spoil the text.
  QTest::qWait(20);
  EXPECT_EQ(view.toPlainText(), second);
  view.SetText(QStringLiteral("short"));
  QTest::qWait(20);
  EXPECT_EQ(view.toPlainText(), "short");
}

// Shows a real window over the fixture's store. What the window would hand to a new compose window
// is collected in opened instead, so replies and forwards can be looked at as data; tests that
// need the compose window itself call OpenCompose.
class MailboxWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TMailboxWindow>(fixture.Store());
    window->SetOwnAddresses({"me@example.org"});
    window->SetComposeOpener([this](const TComposeFilled& filled) { opened.push_back(filled); });
    window->show();
    // The window opens on the first account's inbox by itself. Both waits are needed: the folder
    // is current before its three rows have to be there, and tests use row numbers from the start.
    ASSERT_TRUE(WaitFor([&] { return window->CurrentFolder() == "Local/INBOX"; }));
    ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 3; }));
  }

  // Selects a row as a click would and waits for the message to be read. Opening a message has
  // effects of its own, such as marking it read; tests that must not depend on the content select
  // the row directly.
  void Choose(int row) {
    window->MessageList()->selectRow(row);
    ASSERT_TRUE(WaitFor([&] { return window->View()->Content().has_value(); })) << "row " << row;
  }

  // Asks the store, not the list, so a test can tell a change that was really made from one that
  // is only shown. The id stays the same when flags change or the message moves, which lets a test
  // follow it.
  std::optional<TMailSummary> Stored(int64_t id) { return fixture.Store()->Message(id); }

  TMailboxTestStore fixture;
  // Declared after the fixture, so the window is destroyed while the fixture's store and folder
  // still stand.
  std::unique_ptr<TMailboxWindow> window;
  std::vector<TComposeFilled> opened;
};

TEST_F(MailboxWindowTest, OpeningABig5MessageShowsItDecodedAndMarksItRead) {
  const int64_t id = window->Messages()->IdAt(1);
  ASSERT_TRUE(Stored(id)->Unread);
  Choose(1);
  TMessageView* view = window->View();
  EXPECT_EQ(view->ShownText().trimmed(), "中文郵件");
  EXPECT_EQ(view->Attachments()->count(), 1);
  // Marking as read comes after the text is shown and goes to the store first; the row in the list
  // changes only when the window has heard of it. Hence two waits, in this order.
  ASSERT_TRUE(WaitFor([&] { return !Stored(id)->Unread; }));
  // The list follows the store's change.
  ASSERT_TRUE(WaitFor([&] {
    return !window->Messages()->index(1, 2).data(TMessageListModel::UnreadRole).toBool();
  }));
}

TEST_F(MailboxWindowTest, ReplyReplyAllAndForwardFillTheComposeWindow) {
  Choose(1);
  window->Action("回覆")->trigger();
  window->Action("全部回覆")->trigger();
  window->Action("轉寄")->trigger();
  // The three actions answer through the event loop, and opened has them in the order they were
  // triggered. Waiting for all of them before the fourth keeps each result at a known index.
  ASSERT_TRUE(WaitFor([&] { return opened.size() == 3u; }));
  window->Action("以附件轉寄")->trigger();
  // No wait here: forwarding as an attachment has filled its window's fields by the time trigger()
  // returns.
  ASSERT_EQ(opened.size(), 4u);
  // The answer goes to the Reply-To address, not to the one in From.
  EXPECT_EQ(opened[0].To, "list@example.com.tw");
  EXPECT_EQ(opened[0].Subject, "Re: 週報");
  EXPECT_EQ(opened[0].Headers.InReplyTo, "<big5@example.com.tw>");
  // The thread headers follow the usual rule: the References of the answered message with its own
  // Message-ID added at the end, and that same id alone in In-Reply-To.
  EXPECT_EQ(opened[0].Headers.References, "<root@example.com.tw> <big5@example.com.tw>");
  // The two line ends on top leave room for the answer above the quote. The time is the sender's
  // 12:00 UTC in Taipei's time.
  EXPECT_EQ(opened[0].Body, "\n\n2025-12-30 20:00，陳大文 寫道：\n> 中文郵件\n");
  // Reply to all: the user's own address left out.
  EXPECT_EQ(opened[1].To, "list@example.com.tw, Mei <mei@example.net>");
  EXPECT_EQ(opened[2].Subject, "Fwd: 週報");
  ASSERT_EQ(opened[2].Attachments.size(), 1u);
  // An ordinary forward takes the attachment along as a file with its decoded bytes, not the
  // Base64 text of the message.
  EXPECT_EQ(ReadFileBytes(opened[2].Attachments[0]), "%PDF-");
  ASSERT_EQ(opened[3].Attachments.size(), 1u);
  // Forwarding as an attachment names the message's own file in the store.
  EXPECT_EQ(opened[3].Attachments[0], Stored(window->View()->Summary()->Id)->Path);
}

TEST_F(MailboxWindowTest, StarReadDeleteAndMoveChangeTheStore) {
  window->MessageList()->selectRow(0);
  const int64_t id = window->Messages()->IdAt(0);
  // The store changes, and the list shows it with the row still chosen.
  const auto flagsBecome = [&](const std::string& flags) {
    // True only when the store, the row shown and the selection all agree. The row may be missing
    // for a moment while the list is read again, so it is checked for null. Flags are in
    // alphabetical order, so a star added to "S" gives "FS".
    return WaitFor([&] {
      const TMailSummary* row = window->Messages()->Summary(0);
      return Stored(id) && Stored(id)->Flags == flags && row != nullptr && row->Flags == flags &&
             window->SelectedIds() == std::vector<int64_t>{id};
    });
  };
  window->Action("加上星號")->trigger();
  EXPECT_TRUE(flagsBecome("FS"));
  // The same action takes the star off again; the one for read and unread below works both ways
  // too, and turns "S" into no flags at all.
  window->Action("加上星號")->trigger();
  EXPECT_TRUE(flagsBecome("S"));
  window->Action("標示為已讀/未讀")->trigger();
  EXPECT_TRUE(flagsBecome(""));
  window->MessageList()->selectRow(0);
  window->Action("刪除")->trigger();
  // Deleting is a move to the account's Trash: the message is still in the store under its id, and
  // only the inbox list gets shorter.
  ASSERT_TRUE(WaitFor([&] { return Stored(id) && Stored(id)->Folder == "Local/Trash"; }));
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 2; }));
}

TEST_F(MailboxWindowTest, ShortcutsAndAccessibleNames) {
  const std::pair<const char*, QKeySequence> shortcuts[] = {
      {"撰寫", QKeySequence(QKeySequence::New)},
      {"回覆", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"全部回覆", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {"轉寄", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"刪除", QKeySequence(Qt::Key_Delete)},
      {"收信", QKeySequence(Qt::Key_F5)},
  };
  for (const auto& [name, keys] : shortcuts) {
    ASSERT_NE(window->Action(name), nullptr) << name;
    EXPECT_EQ(window->Action(name)->shortcut(), keys) << name;
  }
  EXPECT_TRUE(window->Action("搜尋")->shortcuts().contains(QKeySequence(Qt::Key_Slash)));
  EXPECT_TRUE(window->Action("搜尋")->shortcuts().contains(QKeySequence(QKeySequence::Find)));
  // Walks over every widget in the window, at any depth, so a control added later without a name
  // fails here with no change to the test.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    const bool control = button || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QAbstractItemView*>(widget);
    if (!control || !widget->isVisibleTo(window.get())) continue;
    // Parts of a control (a box's list, a line edit's clear button) speak
    // through it.
    bool part = false;
    // Goes up through all parents, not just the nearest, since a combo box keeps its list inside a
    // container of its own.
    for (QObject* up = widget->parent(); up != nullptr; up = up->parent()) {
      part = part || qobject_cast<QComboBox*>(up) || qobject_cast<QLineEdit*>(up);
    }
    // Names starting with qt_ belong to helper widgets that Qt makes itself, such as a tool bar's
    // extension button.
    if (part || widget->objectName().startsWith("qt_")) continue;
    // A button with a text is announced by that text; any other control needs an accessible name
    // set for it.
    const bool named = !widget->accessibleName().isEmpty() || (button && !button->text().isEmpty());
    EXPECT_TRUE(named) << widget->metaObject()->className();
  }
}

TEST_F(MailboxWindowTest, SearchBoxListsMatchesAndClearingReturnsToTheFolder) {
  window->SearchBox()->setText("from:lee");
  ASSERT_TRUE(WaitFor([&] {
    return window->Messages()->rowCount() == 1 &&
           window->Messages()->index(0, 2).data().toString() == "old news";
  }));
  window->SearchBox()->clear();
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 3; }));
}

// The box searches the current account's folders, whatever its name holds.
TEST_F(MailboxWindowTest, SearchInAnAccountWithBlanksAndQuotesInItsName) {
  // Parentheses and quotes mean something in a query, as the unclosed one in the search test above
  // shows, so the account's name can only get into it quoted and escaped.
  for (const std::string account : {"my (work)", "say \"hi\""}) {
    fixture.Put(account + "/INBOX", "cur", "40.q:2,S", "From: q@example.org\nSubject: quoted\n\nx\n");
    // A match in another account, which must not be listed.
    fixture.Put("other/INBOX", "cur", "41.q:2,S", "From: q@example.org\nSubject: elsewhere\n\nx\n");
    // 收信 ends by reading the store anew, which brings in the folders just written. Its action is
    // enabled again when that is done.
    window->Action("收信")->trigger();
    ASSERT_TRUE(WaitFor([&] { return window->Action("收信")->isEnabled(); }));
    window->SelectFolder(QString::fromStdString(account + "/INBOX"));
    ASSERT_TRUE(WaitFor([&] { return !window->Messages()->Loading(); }));
    window->SearchBox()->setText("from:q");
    // Both are asked: a search may be waiting for a running read to end, and then be read itself.
    ASSERT_TRUE(WaitFor([&] { return !window->SearchPending() && !window->Messages()->Loading(); }));
    ASSERT_EQ(window->Messages()->rowCount(), 1) << account << ": " << window->StatusText()->text().toStdString();
    EXPECT_EQ(window->Messages()->Summary(0)->Folder, account + "/INBOX");
    window->SearchBox()->clear();
  }
}

// Keys typed while a search is being read: the list ends with the last
// text's matches, and only one read runs at a time.
TEST_F(MailboxWindowTest, TypingWhileASearchIsReadEndsWithTheLastTextsMatches) {
  QLineEdit* box = window->SearchBox();
  box->setText("from:lee");
  EXPECT_TRUE(window->Messages()->Loading());  // searched at once, no pause first
  // Both texts come while the first read is still running. They can't be read yet, and the later
  // one takes the place of the earlier, so a single search is left waiting.
  box->setText("from:le");
  box->setText("from:shop");
  EXPECT_TRUE(window->SearchPending());
  ASSERT_TRUE(WaitFor([&] { return !window->SearchPending() && !window->Messages()->Loading(); }));
  ASSERT_EQ(window->Messages()->rowCount(), 1);
  EXPECT_EQ(window->Messages()->Summary(0)->From.Address, "shop@example.com");
  // Choosing a folder drops a search still waiting.
  box->setText("from:lee");
  box->setText("from:shop");
  ASSERT_TRUE(window->SearchPending());
  window->SelectFolder("Local/Sent");
  // Checked with no wait: choosing the folder must drop the search within the call, or its result
  // could replace the folder's list afterwards.
  EXPECT_FALSE(window->SearchPending());
  ASSERT_TRUE(WaitFor([&] { return window->CurrentFolder() == "Local/Sent"; }));
  ASSERT_TRUE(WaitFor([&] { return !window->Messages()->Loading(); }));
  // Time for a late result to arrive, if there were one.
  QTest::qWait(50);
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(window->Messages()->rowCount(), 1);
  // The row count alone proves little, since either search would also give one row; the folder's
  // name tells whose row it is.
  EXPECT_EQ(window->Messages()->Summary(0)->Folder, "Local/Sent");
}

// What an HTML message may load, run or open: tests/mailbox/SafeHtmlViewTest.cpp.

TEST_F(MailboxWindowTest, CharsetMenuRereadsAndARemovedFileIsSaid) {
  // Big5 bytes under a Latin-1 label. Its date, 1 January 2026, is later than those of the
  // fixture's messages, so it becomes row 0. It is already marked read, so opening it doesn't
  // change its flags.
  const std::string path = fixture.Put(
      "Local/INBOX", "cur", "6.mislabelled:2,S",
      "From: x@example.org\nSubject: mislabelled\nDate: Thu, 01 Jan 2026 00:00:00 +0000\n"
      "Content-Type: text/plain; charset=iso-8859-1\n\n\xa4\xa4\xa4\xe5\xb6\x6c\xa5\xf3\n");
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 4; }));
  Choose(0);
  TMessageView* view = window->View();
  ASSERT_EQ(view->Summary()->Path, path);
  // First the label is believed, and the text is wrong; otherwise the right text after the menu
  // would prove nothing.
  EXPECT_NE(view->ShownText().trimmed(), "中文郵件");
  view->SetChosenCharset("big5");
  ASSERT_TRUE(WaitFor([&] { return view->ShownText().trimmed() == "中文郵件"; }));
  // Screen readers hear each header's value with its caption.
  QStringList spoken;
  for (const TValueLabel* label : view->findChildren<TValueLabel*>()) spoken << label->accessibleName();
  EXPECT_TRUE(spoken.contains("寄件人：x@example.org")) << spoken.join(" | ").toStdString();
  EXPECT_TRUE(spoken.contains("主旨：mislabelled")) << spoken.join(" | ").toStdString();

  ASSERT_EQ(std::remove(Stored(view->Summary()->Id)->Path.c_str()), 0) << Stored(view->Summary()->Id)->Path;
  // Another charset makes the view read the file again, and now it is gone. The view has to say so
  // in its status line instead of leaving the old text as if it were the new reading.
  view->SetChosenCharset("gbk");
  ASSERT_TRUE(WaitFor([&] { return view->StatusLabel()->text().startsWith("無法顯示這封郵件"); }))
      << view->StatusLabel()->text().toStdString();
}

// A long mislabelled message is shown whole, and the charset menu reads it
// anew: the text shown in the end is the new reading, all of it.
TEST_F(MailboxWindowTest, ALongMessageIsShownWholeAndTheCharsetMenuRereadsIt) {
  std::string body;
  QString expected;
  // Over 300 KiB, so the text is shown in pieces. The message and the text expected from it grow
  // together, with a number in each line, so a lost, doubled or misplaced piece shows up.
  for (int i = 0; body.size() < 300 * 1024; ++i) {
    body += "\xa4\xa4\xa4\xe5\xb6\x6c\xa5\xf3 " + std::to_string(i) + "\n";  // 中文郵件
    expected += QStringLiteral("中文郵件 %1\n").arg(i);
  }
  fixture.Put("Local/INBOX", "cur", "7.long:2,S",
              "From: x@example.org\nSubject: long\nDate: Fri, 02 Jan 2026 00:00:00 +0000\n"
              "Content-Type: text/plain; charset=iso-8859-1\n\n" + body);
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 4; }));
  Choose(0);
  TMessageView* view = window->View();
  ASSERT_EQ(view->Summary()->Subject, "long");
  TLongTextView* text = view->PlainBody();
  // ShownText() is compared with what the widget really holds, and that is whole only when the
  // last piece is in.
  ASSERT_TRUE(WaitFor([&] { return text->Complete(); }));
  EXPECT_EQ(text->toPlainText(), view->ShownText());
  EXPECT_NE(view->ShownText(), expected);

  view->SetChosenCharset("big5");
  ASSERT_TRUE(WaitFor([&] { return view->ShownText() == expected; }));
  // The new reading may be known before all its pieces are in the widget, so completion is waited
  // for once more.
  ASSERT_TRUE(WaitFor([&] { return text->Complete(); }));
  EXPECT_EQ(text->toPlainText(), expected);
  EXPECT_EQ(view->PlainText(), expected);
}

// 收信 runs the sync of an IMAP account in its own process with its
// progress, then reads the store anew; 取消 stops it.
TEST_F(MailboxWindowTest, GetMailRunsTheSyncAndCancelStopsIt) {
  TTempDir dir;
  const std::string config = dir.File("hongyan.conf");
  // An imap_host makes this an account for the sync program; one with pop3_host goes to the fetch
  // program.
  WriteFileBytes(config, "[account]\nimap_host = imap.example.org\n");
  window->SetAccountFile(QString::fromStdString(config));
  const std::string sync = dir.File("fake-sync");
  // The script writes down its arguments, prints one line of progress on standard error and
  // delivers a message. $7 is the store's folder: --progress, --account, default, --config and its
  // path, and --store come before it. A change in the order of the arguments breaks the delivery
  // in each script that uses $7.
  WriteProgram(sync,
               "#!/bin/sh\n"
               "echo \"$@\" > " + dir.File("arguments") + "\n"
               "echo 'INBOX 1/1' >&2\n"
               "printf 'From: imap@example.org\\nSubject: from the server\\n\\nx\\n' > \"$7/Local/INBOX/new/9.synced\"\n");
  window->SetSyncProgram(QString::fromStdString(sync));
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text() == "收信完成：1 封新郵件"; }))
      << window->StatusText()->text().toStdString();
  // A screen reader hears the status itself, not only its caption.
  EXPECT_EQ(window->StatusText()->accessibleName(), "狀態：收信完成：1 封新郵件");
  EXPECT_EQ(ReadFileBytes(dir.File("arguments")),
            "--progress --account default --config " + config + " --store " + fixture.Root() + "\n");
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 4; }));

  // exec puts sleep in the place of the shell, so the signal from 取消 reaches the process that is
  // running. Without it the shell would end and sleep would be left behind.
  WriteProgram(sync, "#!/bin/sh\necho 'INBOX 1/9' >&2\nexec sleep 60\n");
  window->Action("收信")->trigger();
  // The last line of progress is shown behind the account, and the [account] group, which has no
  // name of its own, is called 預設帳號.
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text() == "收信中（預設帳號）：INBOX 1/9"; }))
      << window->StatusText()->text().toStdString();
  EXPECT_TRUE(window->CancelButton()->isVisible());
  EXPECT_FALSE(window->Action("收信")->isEnabled());
  window->CancelButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().startsWith("已取消收信"); }))
      << window->StatusText()->text().toStdString();
  EXPECT_TRUE(window->Action("收信")->isEnabled());
  EXPECT_FALSE(window->CancelButton()->isVisible());
}

// 收信 receives every account of the file, one after the other: the POP3
// The poll leaves an IMAP account its IDLE child keeps in step, and still
// fetches the POP3 ones; 收信 pressed by the user syncs every account.
TEST_F(MailboxWindowTest, ThePollLeavesTheAccountsIdleKeepsInStep) {
  TTempDir dir;
  const std::string config = dir.File("hongyan.conf");
  // The first account is received with the sync and has an idle child; the second, a POP3 one, is
  // left to the fetch.
  WriteFileBytes(config, "[account]\nimap_host = imap.example.org\n"
                         "[account work]\npop3_host = pop.work.example\n");
  window->SetAccountFile(QString::fromStdString(config));
  const std::string runs = dir.File("runs");
  // Makes a script that logs its name and first argument before it does anything else, so the log
  // gives the programs in the order they ran. The first argument is --idle for the watcher's child
  // and --progress for a run that receives mail.
  const auto fake = [&](const std::string& name, const std::string& body) {
    return QString::fromStdString(
        WriteProgram(dir.File(name), "#!/bin/sh\necho \"" + name + " $1\" >> " + runs + "\n" + body));
  };
  window->SetSyncProgram(fake("sync", ""));
  window->SetFetchProgram(fake("fetch", ""));
  // The child has to stay alive: the poll leaves an account out because its child is running.
  window->IdleWatcher()->SetProgram(fake("idle", "exec sleep 60\n"));
  window->IdleWatcher()->SetAccountFile(QString::fromStdString(config));
  window->IdleWatcher()->Start();
  ASSERT_TRUE(WaitFor([&] { return window->IdleWatcher()->ProcessId("default") != 0; }));
  // A started process has not yet written its line. Without this wait the log could still be
  // empty, or the line could come after that of the poll.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo(QString::fromStdString(runs)).size() > 0; }));
  EXPECT_EQ(ReadFileBytes(runs), "idle --idle\n");

  window->PollForNewMail();
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().startsWith("收信完成"); }))
      << window->StatusText()->text().toStdString();
  // The sync has no line here: the poll ran the fetch alone.
  EXPECT_EQ(ReadFileBytes(runs), "idle --idle\nfetch --progress\n");

  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->Action("收信")->isEnabled(); }));
  // Pressed by the user, 收信 runs both programs in the order of the accounts in the file, though
  // the idle child is still running.
  EXPECT_EQ(ReadFileBytes(runs), "idle --idle\nfetch --progress\nsync --progress\nfetch --progress\n");
  // The scripts' folder belongs to this test and goes before the fixture's window does, so the
  // child is ended first.
  window->IdleWatcher()->Stop();
}

// ones with the fetch, the IMAP ones with the sync. One that fails is named
// in the status and the others still run; 取消 stops the one running and
// those after it.
TEST_F(MailboxWindowTest, GetMailReceivesEveryAccountAndNamesTheOnesThatFailed) {
  TTempDir dir;
  const std::string config = dir.File("hongyan.conf");
  // The order in the file is the order of the runs, so the default account comes last here. The
  // account home can only send and gets no run.
  WriteFileBytes(config,
                 "[account work]\npop3_host = pop.work.example\n"
                 "[account home]\nhost = smtp.home.example\n"
                 "[account]\nimap_host = imap.example.org\n");
  window->SetAccountFile(QString::fromStdString(config));
  const std::string runs = dir.File("runs");
  const auto fake = [&](const std::string& name, const std::string& body) {
    return QString::fromStdString(
        WriteProgram(dir.File(name), "#!/bin/sh\necho \"" + name + " $@\" >> " + runs + "\n" + body));
  };
  // Ends inside an open quote: each caller adds a file name and the closing quote. $7 is the
  // store's folder, as the arguments checked below show.
  const std::string deliver = "printf 'From: a@example.org\\nSubject: s\\n\\nx\\n' > \"$7/Local/INBOX/new/";
  window->SetFetchProgram(
      fake("fetch", deliver + "7.fetched\"\necho 'hongyan-fetch: Login failed' >&2\nexit 75\n"));
  window->SetSyncProgram(fake("sync", deliver + "8.synced\"\n"));
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_TRUE(WaitFor([&] {
    // The failed account is named with the exit code and the program's last line, yet its message
    // counts: two new ones, one from each program.
    return window->StatusText()->text() ==
           "收信未完成（work：收信程式結束碼 75，hongyan-fetch: Login failed）：2 封新郵件";
  })) << window->StatusText()->text().toStdString();
  const std::string tail = " --config " + config + " --store " + fixture.Root() + "\n";
  EXPECT_EQ(ReadFileBytes(runs), "fetch --progress --account work" + tail +
                                     "sync --progress --account default" + tail);
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 5; }));
  EXPECT_TRUE(window->Action("收信")->isEnabled());

  // A program that cannot run is one account's failure too.
  std::remove(runs.c_str());
  // Now the sync can't even be started, while the fetch, which comes first, ends well and delivers
  // nothing. Only the default account is named.
  window->SetSyncProgram(QString::fromStdString(dir.File("no-such-sync")));
  window->SetFetchProgram(fake("fetch", ""));
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] {
    return window->StatusText()->text() == "收信未完成（預設帳號：無法執行同步程式）：0 封新郵件";
  })) << window->StatusText()->text().toStdString();
  EXPECT_EQ(ReadFileBytes(runs), "fetch --progress --account work" + tail);

  // 取消 during the first account: the second never starts.
  std::remove(runs.c_str());
  window->SetFetchProgram(fake("fetch", "exec sleep 60\n"));
  window->SetSyncProgram(fake("sync", ""));
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->CancelButton()->isVisible(); }));
  EXPECT_EQ(window->StatusText()->text(), "收信中（work）…");
  // 取消 must not come before the script has written its line, or the log checked below could be
  // empty.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo(QString::fromStdString(runs)).size() > 0; }));
  window->CancelButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text() == "已取消收信：0 封新郵件"; }))
      << window->StatusText()->text().toStdString();
  // One line only: cancelling stopped the running fetch and also kept the sync of the next account
  // from starting.
  EXPECT_EQ(ReadFileBytes(runs), "fetch --progress --account work" + tail);

  // An account the tools could not read is named and not run.
  std::remove(runs.c_str());
  // A port that isn't a number. The error has to name the key, so the user can find the line, and
  // the other account is received all the same.
  WriteFileBytes(config, "[account work]\npop3_host = p\npop3_port = many\n"
                         "[account]\nimap_host = i\n");
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().startsWith("收信未完成（work：帳號設定有誤"); }))
      << window->StatusText()->text().toStdString();
  EXPECT_NE(window->StatusText()->text().indexOf("pop3_port"), -1);
  EXPECT_EQ(ReadFileBytes(runs), "sync --progress --account default" + tail);
}

// A compose window opened from an account's folder sends with that
// account's server; from a folder no account has, with the default one.
TEST_F(MailboxWindowTest, AComposeWindowSendsWithTheAccountOfItsFolder) {
  // The path lies in the temporary configuration folder set by main, so the user's own account
  // file is not touched. The folder for it may not exist yet.
  const std::string path = AccountFilePath().toStdString();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(AccountFilePath()).path()));
  WriteFileBytes(path, "[account]\nhost = smtp.example.org\n"
                       "[account work]\nhost = smtp.work.example\nport = 2525\n");
  fixture.Put("work/INBOX", "cur", "30.w:2,S", "From: a@example.org\nSubject: w\n\nx\n");
  // Neither account has a server to receive from, so this only serves to read the store anew and
  // bring work/INBOX into the tree.
  window->Action("收信")->trigger();
  ASSERT_TRUE(WaitFor([&] { return window->Folders()->FolderIndex("work/INBOX").isValid(); }));
  const struct {
    QString folder;
    QString account;
    std::string host;
  } cases[] = {
      {"work/INBOX", "work", "smtp.work.example"},
      {"Local/INBOX", "default", "smtp.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    window->SelectFolder(c.folder);
    ASSERT_EQ(window->CurrentFolder(), c.folder);
    // A QPointer turns null if the window is deleted, so it doesn't dangle after close().
    QPointer<TForm1> form = window->OpenCompose({});
    EXPECT_EQ(form->SendingAccount(), c.account);
    EXPECT_EQ(form->Logic().Account().Server.Host, c.host);
    form->close();
  }
  // Later tests in this process use the same path and expect no accounts there.
  std::remove(path.c_str());
}

// A reply to all leaves out the from and user of every account.
TEST(OwnAddresses, EveryAccountsFromAndUser) {
  const std::string path = AccountFilePath().toStdString();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(AccountFilePath()).path()));
  WriteFileBytes(path,
                 "[window]\nfrom = not@mine.example\n"
                 "[account]\nfrom = 陳大文 <chan@example.org>\nuser = chan\n"
                 "[account work]\nuser = chan.tai-man@work.example\nfrom = chan@example.org\n"
                 "[accounting]\nuser = no@example.org\n");
  EXPECT_EQ(OwnAddressesFromAccountFile(),
            (std::vector<std::string>{"chan@example.org", "chan.tai-man@work.example"}));
  std::remove(path.c_str());
  EXPECT_TRUE(OwnAddressesFromAccountFile().empty());
}

// The desktop is told of new unread mail in an INBOX after 收信, and of
// nothing else.
TEST_F(MailboxWindowTest, NewUnreadMailInAnInboxIsNotified) {
  std::vector<QString> told;
  window->SetNewMailNotifier(std::make_unique<TRecordingNotifier>(&told));
  TTempDir dir;
  const std::string fetch = dir.File("fake-fetch");
  // The script stays the same in all rounds and runs the commands in the file deliver, which each
  // round writes anew. S is the store's folder for those commands.
  WriteProgram(fetch, "#!/bin/sh\nS=\"$7\"\n. " + dir.File("deliver") + "\n");
  WriteFileBytes(dir.File("hongyan.conf"), "[account]\npop3_host = pop.example.org\n");
  window->SetAccountFile(QString::fromStdString(dir.File("hongyan.conf")));
  window->SetFetchProgram(QString::fromStdString(fetch));
  // Ends with the redirection, so a round adds only the path of the file to write.
  const std::string mail = "printf 'From: a@example.org\\nSubject: s\\n\\nx\\n' > ";
  const struct {
    std::string deliver;
    std::vector<QString> expected;
  } rounds[] = {
      {mail + "\"$S/Local/INBOX/new/7.unread\"\n", {"鴻雁：新郵件|1 封新郵件（Local）"}},
      // Read mail, or unread mail elsewhere than an INBOX: nothing told.
      {mail + "\"$S/Local/INBOX/cur/8.read:2,S\"\n" + mail + "\"$S/Local/Trash/new/9.unread\"\n", {}},
      {"", {}},
      // An INBOX new to the store counts from none.
      {"mkdir -p \"$S/Pop/INBOX/new\" \"$S/Pop/INBOX/cur\" \"$S/Pop/INBOX/tmp\"\n" + mail +
           "\"$S/Pop/INBOX/new/10.a\"\n" + mail + "\"$S/Pop/INBOX/new/11.b\"\n" + mail +
           "\"$S/Local/INBOX/new/12.c\"\n",
       {"鴻雁：新郵件|3 封新郵件（Local、Pop）"}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.deliver);
    told.clear();
    WriteFileBytes(dir.File("deliver"), round.deliver);
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] { return window->StatusText()->text().startsWith("收信完成"); }))
        << window->StatusText()->text().toStdString();
    // By the time the status says the run is complete, the notification has been given, so it is
    // compared without a wait.
    EXPECT_EQ(told, round.expected);
  }
  // The counts follow.
  const auto inbox = [&] {
    return window->Folders()->FolderIndex("Local/INBOX").data(Qt::AccessibleTextRole).toString();
  };
  // The inbox began with one unread message of three. The rounds added 7 and 12 unread and 8 read,
  // which makes three unread of six.
  ASSERT_TRUE(WaitFor([&] { return inbox() == "收件匣，3 封未讀，共 6 封"; })) << inbox().toStdString();
}

// The folder an IMAP server marks \Sent, as the sync recorded it, is the
// account's 寄件備份 (listed with its recipients, among the special
// folders); the account's store folder named Sent is then just a folder.
TEST_F(MailboxWindowTest, TheServersSentFolderIsTheAccountsSentCopies) {
  const std::string sent = "\xe5\xb7\xb2\xe5\x82\xb3\xe9\x80\x81";  // 已傳送
  fixture.Put("work/INBOX", "cur", "20.in:2,S", "From: a@example.org\nSubject: in\n\nx\n");
  fixture.Put("work/Archive", "cur", "21.a:2,S", "From: a@example.org\nSubject: old\n\nx\n");
  fixture.Put("work/Sent", "cur", "22.s:2,S", "From: me@example.org\nSubject: local\n\nx\n");
  fixture.Put("work/" + sent, "cur", "23.s:2,S",
              "From: me@example.org\nTo: wong@example.org\nSubject: sent\n\nx\n");
  // The sync leaves the name of the server's folder in a small file inside the account's folder,
  // relative to the account.
  WriteFileBytes(fixture.Root() + "/work/.hongyan-sync-sent", sent + "\n");
  // First the store learns of the new folders, then the tree is built from it; the other way round
  // the tree would lack them.
  fixture.Store()->Update();
  window->Folders()->Reload();
  const auto caption = [&](const std::string& folder) {
    return window->Folders()->FolderIndex(QString::fromStdString(folder)).data().toString();
  };
  ASSERT_TRUE(WaitFor([&] { return caption("work/" + sent) == "寄件備份"; }))
      << caption("work/" + sent).toStdString();
  EXPECT_EQ(caption("work/Sent"), "Sent");
  EXPECT_EQ(caption("Local/Sent"), "寄件備份") << "no record: the store's Sent folder";
  EXPECT_LT(window->Folders()->FolderIndex(QString::fromStdString("work/" + sent)).row(),
            window->Folders()->FolderIndex("work/Archive").row());

  // The role changes more than the caption: this folder lists recipients, while the one merely
  // named Sent lists senders like an ordinary folder.
  window->SelectFolder(QString::fromStdString("work/" + sent));
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 1; }));
  EXPECT_EQ(window->Messages()->headerData(TMessageListModel::CorrespondentColumn, Qt::Horizontal).toString(),
            "收件人");
  window->SelectFolder("work/Sent");
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 1; }));
  EXPECT_EQ(window->Messages()->headerData(TMessageListModel::CorrespondentColumn, Qt::Horizontal).toString(),
            "寄件人");

  // A record naming no folder the store could hold is left aside.
  WriteFileBytes(fixture.Root() + "/work/.hongyan-sync-sent", "../Local/INBOX\n");
  window->Folders()->Reload();
  // The path in the record leads out of the account, so it is ignored. The folder named Sent has
  // the role again and the other one is shown under its own name.
  ASSERT_TRUE(WaitFor([&] { return caption("work/Sent") == "寄件備份"; })) << caption("work/Sent").toStdString();
  EXPECT_EQ(caption("work/" + sent), QString::fromStdString(sent));
}

// The folders an IMAP server marks \Drafts and \Trash under other names,
// as the sync recorded them, are the account's 草稿 and 垃圾桶: a compose
// window keeps its draft there, 刪除 moves there; the store folders named
// Drafts and Trash are then just folders.
TEST_F(MailboxWindowTest, TheServersDraftsAndTrashAreTheAccounts) {
  const std::string drafts = "\xe8\x8d\x89\xe7\xa8\xbf";  // 草稿
  fixture.Put("work/INBOX", "cur", "30.in:2,S", "From: a@example.org\nSubject: in\n\nx\n");
  // The recorded folders and those with the usual names all exist, so the captions show which of
  // them the record gives the role to.
  for (const std::string& folder : {drafts, std::string("Deleted Messages"), std::string("Drafts"),
                                    std::string("Trash")}) {
    MakeMaildir(fixture.Root() + "/work/" + folder);
  }
  WriteFileBytes(fixture.Root() + "/work/.hongyan-sync-drafts", drafts + "\n");
  WriteFileBytes(fixture.Root() + "/work/.hongyan-sync-trash", "Deleted Messages\n");
  fixture.Store()->Update();
  window->Folders()->Reload();
  const auto caption = [&](const std::string& folder) {
    return window->Folders()->FolderIndex(QString::fromStdString(folder)).data().toString();
  };
  ASSERT_TRUE(WaitFor([&] { return caption("work/Deleted Messages") == "垃圾桶"; }))
      << caption("work/Deleted Messages").toStdString();
  EXPECT_EQ(caption("work/" + drafts), "草稿");
  EXPECT_EQ(caption("work/Drafts"), "Drafts");
  EXPECT_EQ(caption("work/Trash"), "Trash");
  EXPECT_EQ(caption("Local/Trash"), "垃圾桶") << "no record: the store's Trash folder";
  EXPECT_EQ(DraftsFolderOf("work/INBOX").toStdString(), "work/" + drafts);
  // With no record the usual name is used, even though the fixture has made no such folder.
  EXPECT_EQ(DraftsFolderOf("Local/INBOX"), "Local/Drafts");

  window->SelectFolder("work/INBOX");
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 1; }));
  const int64_t id = window->Messages()->IdAt(0);
  window->MessageList()->selectRow(0);
  window->Action("刪除")->trigger();
  ASSERT_TRUE(WaitFor([&] { return Stored(id) && Stored(id)->Folder == "work/Deleted Messages"; }));

  // Opened while work/INBOX is the current folder, which is what sends the draft to that account.
  // The changed subject gives the window something to keep when it closes.
  QPointer<TForm1> form = window->OpenCompose({});
  form->Edit3->setText("kept");
  form->close();
  ASSERT_TRUE(WaitFor([&] {
    // The store is read again on each try, since the draft is saved some time after close()
    // returns.
    fixture.Store()->Update();
    return fixture.Store()->List("work/" + drafts).size() == 1;
  }));
  EXPECT_TRUE(fixture.Store()->List("work/Drafts").empty());
}

std::vector<TMailSummary> Drafts(TMailStore& store) { return store.List("Local/Drafts"); }

// The whole road inside the window: a Big5 message opened, replied to, the
// reply kept as a draft while it is written, sent to a real SMTP server
// with its thread headers and quote, and its draft gone.
TEST_F(MailboxWindowTest, AReplyIsKeptAsADraftAndReachesTheServerWithItsHeaders) {
  Choose(1);
  const std::optional<TComposeFilled> reply = window->ReplyFilled(TReplyKind::Sender);
  ASSERT_TRUE(reply);
  QPointer<TForm1> form = window->OpenCompose(*reply);
  auto* keeper = form->findChild<TDraftKeeper*>();
  EXPECT_EQ(keeper, nullptr) << "the keeper outlives the window, so it is no child of it";
  form->RichEdit1->moveCursor(QTextCursor::Start);
  form->RichEdit1->insertPlainText("收到，謝謝。");
  // The keeper saves only after a pause in the typing, so its delay is added to the time allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Drafts(*fixture.Store()).size() == 1; },
                              TDraftKeeper::kSaveDelayMs + 5000));
  const TMailSummary draft = Drafts(*fixture.Store()).front();
  EXPECT_EQ(draft.Subject, "Re: 週報");
  // D marks a draft and S a message already seen, so drafts don't count as unread mail.
  EXPECT_EQ(draft.Flags, "DS");
  // The store gives the id without the angle brackets that the header has.
  EXPECT_EQ(draft.InReplyTo, "big5@example.com.tw");

  // Typing on replaces the draft: still one.
  form->RichEdit1->insertPlainText("再補充一句。");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto drafts = Drafts(*fixture.Store());
        // Both conditions are needed: the text shows that the new version was saved, and the count
        // that the old one is gone.
        return drafts.size() == 1 && drafts.front().Snippet.find("再補充一句") != std::string::npos;
      },
      TDraftKeeper::kSaveDelayMs + 5000));

  TTestSmtpServer server;
  form->Edit2->setText("me@example.org");
  form->Logic().SetSmtpServerForTesting("127.0.0.1", server.Port());
  QString text, detail;
  {
    // The answer to the message box is set up before the click, because the box opens while the
    // click is being handled. It stores the texts checked after the block.
    TDialogAnswers answers;
    answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &text, &detail); });
    form->Button3->click();
  }
  EXPECT_EQ(text, "發送成功！！") << detail.toStdString();
  const auto received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].RcptTos, std::vector<std::string>{"list@example.com.tw"});
  // The window sends its display lines: the narrow box of the design wraps
  // the attribution line.
  const TPythonResult check = CheckSentReply(
      "print('陳大文 寫道：' in flat and '\\n> 中文郵件\\n' in body and '收到，謝謝。' in body)\n",
      received[0].Data);
  EXPECT_EQ(check.Output,
            "<big5@example.com.tw>\n<root@example.com.tw> <big5@example.com.tw>\nRe: 週報\nTrue\n")
      << check.Errors;
  // Once the message is sent, its draft has no more use and is removed by the keeper, also through
  // the event loop.
  ASSERT_TRUE(WaitFor([&] { return Drafts(*fixture.Store()).empty(); }));
  form->close();
}

// A window closed unsent leaves its draft at once; opened again from 草稿
// it has its fields back.
TEST_F(MailboxWindowTest, ADraftClosedUnsentReopensAsItWas) {
  TComposeFilled filled;
  filled.To = "陳大文 <tai@example.com.tw>";
  filled.Subject = "草稿主旨";
  filled.Body = "還沒寫完";
  filled.Headers.References = "<a@example.com>";
  filled.Headers.InReplyTo = "<a@example.com>";
  QPointer<TForm1> form = window->OpenCompose(filled);
  // A change by the user, without which the window would hold only what it was opened with.
  form->Edit3->setText("草稿主旨（改過）");
  form->close();
  ASSERT_TRUE(WaitFor([&] { return Drafts(*fixture.Store()).size() == 1; }));

  window->SelectFolder("Local/Drafts");
  ASSERT_TRUE(WaitFor([&] { return window->Messages()->rowCount() == 1; }));
  Choose(0);
  ASSERT_TRUE(window->OpenDraft());
  // OpenDraft says only whether it worked, so the new window is looked for among the top-level
  // ones. The first window may still exist after close(), but it is no longer visible.
  const auto forms = QApplication::topLevelWidgets();
  TForm1* again = nullptr;
  for (QWidget* widget : forms) {
    if (auto* each = dynamic_cast<TForm1*>(widget); each && each->isVisible()) again = each;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Edit1->text(), "陳大文 <tai@example.com.tw>");
  EXPECT_EQ(again->Edit3->text(), "草稿主旨（改過）");
  // Trimmed because the draft's text comes back with a line end that wasn't typed.
  EXPECT_EQ(again->RichEdit1->toPlainText().trimmed(), "還沒寫完");
  // No field of the window shows the thread headers; if the draft lost them, an answer finished
  // later would leave its thread.
  ASSERT_TRUE(again->Logic().FilledHeaders());
  EXPECT_EQ(again->Logic().FilledHeaders()->References, "<a@example.com>");
  again->Edit3->setText("第三版");
  again->close();
  // The reopened draft is replaced, not joined by a second one.
  ASSERT_TRUE(WaitFor([&] {
    const auto drafts = Drafts(*fixture.Store());
    return drafts.size() == 1 && drafts.front().Subject == "第三版";
  }));
}

// Started with this flag and a store's folder, the test program runs no tests but acts as the
// child in RunDraftChild; main looks for it.
constexpr char kDraftChildFlag[] = "--draft-child";
const QString kCrashSubject = QStringLiteral("斷電前的主旨");
const QString kCrashText = QStringLiteral("寫到一半就當機了，\nsecond line");

// Key presses carrying each character, as a keyboard or input method sends
// them.
void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    const bool newline = c == QLatin1Char('\n');
    // The text carried by the event is what gets inserted, so the key itself may stay unknown. A
    // line end is the exception: the edit box knows it by the Return key. The events go straight
    // to the widget, with no need for the window to be active.
    const int key = newline ? Qt::Key_Return : Qt::Key_unknown;
    const QString sent = newline ? QStringLiteral("\r") : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, sent);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, sent);
    QApplication::sendEvent(widget, &release);
  }
}

// The child of DraftSurvivesAKilledProcess: a compose window over the store
// at root, its draft kept; once the draft is saved it says so on its
// standard output and waits to be killed.
int RunDraftChild(const std::string& root) {
  auto store = std::make_shared<TMailStore>(root);
  store->Update();
  // Never deleted: the process ends by being killed, and an orderly end would defeat the test.
  auto* form = new TForm1;
  TDraftKeeper* keeper = TDraftKeeper::Attach(form, store, QStringLiteral("Local/Drafts"));
  bool saved = false;
  QObject::connect(keeper, &TDraftKeeper::Saved, [&] { saved = true; });
  form->show();
  form->Edit1->setFocus();
  Type(form->Edit1, QStringLiteral("tai@example.com.tw"));
  Type(form->Edit3, kCrashSubject);
  Type(form->RichEdit1, kCrashText);
  // A save may be announced while a newer one is running. Only with both conditions is the latest
  // text on the disk.
  if (!QTest::qWaitFor([&] { return saved && !keeper->Saving(); },
                       TDraftKeeper::kSaveDelayMs + 10000)) {
    std::fprintf(stderr, "the draft was not saved\n");
    return 2;
  }
  std::printf("saved %s\n", keeper->DraftPath().c_str());
  // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
  // in this process, and the parent would wait for it in vain.
  std::fflush(stdout);
  for (;;) ::pause();
}

// A compose window's draft outlives its process killed without warning:
// the store, read anew, holds it in 草稿 with what was typed.
TEST(DraftKeeperTest, DraftSurvivesAKilledProcess) {
  TMailboxTestStore fixture;
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(kDraftChildFlag), QString::fromStdString(fixture.Root())});
  ASSERT_TRUE(child.waitForStarted());
  // Also ends when the child has stopped, so a child that failed is noticed at once and not after
  // the whole time allowed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return child.canReadLine() || child.state() == QProcess::NotRunning; },
      TDraftKeeper::kSaveDelayMs + 20000));
  const QString said = QString::fromUtf8(child.readLine()).trimmed();
  ASSERT_TRUE(said.startsWith("saved ")) << said.toStdString();
  // SIGKILL can't be caught, so no close handler or destructor in the child gets to save anything:
  // what is found afterwards was on the disk before.
  ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
  ASSERT_TRUE(child.waitForFinished());
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  // A store object of its own, so that nothing the fixture's store holds in memory can help.
  TMailStore store(fixture.Root());
  store.Update();
  const std::vector<TMailSummary> drafts = store.List("Local/Drafts");
  ASSERT_EQ(drafts.size(), 1u);
  // The child's line is "saved " and the path; the first six characters are cut off.
  EXPECT_EQ(drafts[0].Path, said.mid(6).toStdString());
  EXPECT_EQ(QString::fromStdString(drafts[0].Subject), kCrashSubject);
  EXPECT_EQ(drafts[0].Flags, "DS");
  const TMessageContent content = ReadMessageFile(drafts[0].Path);
  ASSERT_FALSE(content.Result.Texts.empty());
  // What was typed, without the text the window shows at first.
  EXPECT_EQ(QString::fromStdString(content.Result.Texts[0].Text), kCrashText + "\n")
      << content.Result.Texts[0].Text;
  ASSERT_EQ(content.Result.To.size(), 1u);
  EXPECT_EQ(content.Result.To[0].Address, "tai@example.com.tw");
}

// Messages dropped on a folder move there; a move the store refuses is
// shown in the status bar, and the window hears the end either way.
TEST_F(MailboxWindowTest, MessagesDroppedOnAFolderMoveThere) {
  const int64_t id = window->Messages()->IdAt(0);
  QSignalSpy done(window.get(), &TMailboxWindow::ChangeDone);
  // Emits the signal that a drop on the tree gives, so the test needs no real drag of the mouse.
  emit window->Folders()->MoveRequested({id}, QStringLiteral("Local/Trash"));
  ASSERT_TRUE(WaitFor([&] { return done.count() == 1; }));
  ASSERT_TRUE(Stored(id).has_value());
  EXPECT_EQ(Stored(id)->Folder, "Local/Trash");

  // No message has this id, so the store refuses the move. The second ChangeDone shows that a
  // failed change is announced as well, which is what callers waiting for it rely on.
  emit window->Folders()->MoveRequested({id + 1000}, QStringLiteral("Local/Trash"));
  ASSERT_TRUE(WaitFor([&] { return done.count() == 2; }));
  EXPECT_TRUE(window->StatusText()->text().startsWith(QStringLiteral("無法移動郵件：")))
      << window->StatusText()->text().toStdString();
}

// A draft that could not be saved (its folder could not be made) is still
// to save: the window's close, once the folder can be made, keeps it.
TEST(DraftKeeperTest, ADraftThatCouldNotBeSavedIsSavedAtTheClose) {
  TMailboxTestStore fixture;
  const std::string drafts = fixture.Root() + "/Local/Drafts";
  // A plain file at the folder's path stops the folder from being made, whatever rights the user
  // running the test has.
  WriteFileBytes(drafts, "a file where the folder would be\n");
  auto form = std::make_unique<TForm1>();
  TDraftKeeper* keeper =
      TDraftKeeper::Attach(form.get(), fixture.Store(), QStringLiteral("Local/Drafts"));
  int saves = 0;
  QObject::connect(keeper, &TDraftKeeper::Saved, keeper, [&] { ++saves; });
  form->show();
  Type(form->Edit3, QStringLiteral("存不下的草稿"));
  form->close();
  // Saved tells that a save has ended, not that it succeeded: it has come once, and the empty path
  // shows that no draft was written.
  ASSERT_TRUE(WaitFor([&] { return saves == 1 && !keeper->Saving(); }));
  EXPECT_TRUE(keeper->DraftPath().empty());

  ASSERT_EQ(std::remove(drafts.c_str()), 0);
  // Nothing is typed between the two closes, so the second save can only come from the keeper
  // remembering that the first one failed.
  form->show();
  form->close();
  ASSERT_TRUE(WaitFor([&] { return saves == 2 && !keeper->Saving(); }));
  fixture.Store()->Update();
  const std::vector<TMailSummary> kept = fixture.Store()->List("Local/Drafts");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(QString::fromStdString(kept[0].Subject), QStringLiteral("存不下的草稿"));
  EXPECT_EQ(kept[0].Path, keeper->DraftPath());
}

// A new message's draft (撰寫, typing, closing unsent) holds what the
// user typed and not the box's initial "RichEdit1" wherever that still
// stands untouched; reopened, the window shows the typed text alone.
TEST(DraftKeeperTest, ANewMessagesDraftHoldsOnlyWhatWasTyped) {
  const auto typeAtEnd = [](TForm1* form, const QString& text) {
    form->RichEdit1->moveCursor(QTextCursor::End);
    Type(form->RichEdit1, text);
  };
  // write does what the user would do in the new window. subject and body are what the reopened
  // draft has to show; a body that isn't empty ends with a line end.
  const struct {
    const char* name;
    std::function<void(TForm1*)> write;
    QString subject;
    QString body;  // the draft's text as reopened, ending its last line
  } cases[] = {
      {"subject alone", [](TForm1* form) { Type(form->Edit3, QStringLiteral("只有主旨")); },
       QStringLiteral("只有主旨"), ""},
      {"before", [](TForm1* form) { Type(form->RichEdit1, QStringLiteral("前面\n")); }, "",
       QStringLiteral("前面\n")},
      {"after", [&](TForm1* form) { typeAtEnd(form, QStringLiteral("後面")); }, "",
       QStringLiteral("後面\n")},
      {"around",
       [&](TForm1* form) {
         Type(form->RichEdit1, QStringLiteral("前"));
         typeAtEnd(form, QStringLiteral("後"));
       },
       "", QStringLiteral("前後\n")},
      // Typed into, the initial text is part of the user's text.
      {"inside",
       [](TForm1* form) {
         form->RichEdit1->moveCursor(QTextCursor::Start);
         // Four steps from the start put the cursor between "Rich" and "Edit1", so the X gives
         // RichXEdit1. The initial text no longer stands in one piece and must be kept.
         for (int i = 0; i < 4; ++i) form->RichEdit1->moveCursor(QTextCursor::Right);
         Type(form->RichEdit1, "X");
       },
       "", "RichXEdit1\n"},
      // The same letters typed by the user over the deleted initial text.
      {"typed again",
       [](TForm1* form) {
         // The letters equal the initial text but were typed by the user, so comparing texts alone
         // can't decide what to leave out; the keeper has to know which characters were there from
         // the start.
         form->RichEdit1->selectAll();
         Type(form->RichEdit1, "RichEdit1");
       },
       "", "RichEdit1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store and window, so exactly one draft is expected each time.
    TMailboxTestStore fixture;
    TMailboxWindow window(fixture.Store());
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.CurrentFolder() == "Local/INBOX"; }));
    // Finds the compose windows now visible anywhere in the program. The counts of one below hold
    // only because each case closes its windows before the next begins.
    const auto visibleForms = [] {
      std::vector<TForm1*> forms;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<TForm1*>(widget); form && form->isVisible()) forms.push_back(form);
      }
      return forms;
    };
    window.Action("撰寫")->trigger();
    ASSERT_EQ(visibleForms().size(), 1u);
    TForm1* form = visibleForms().front();
    ASSERT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
    c.write(form);
    form->close();
    ASSERT_TRUE(WaitFor([&] { return Drafts(*fixture.Store()).size() == 1; }));
    const TMailSummary draft = Drafts(*fixture.Store()).front();
    EXPECT_EQ(QString::fromStdString(draft.Subject), c.subject);
    // Looks into the file itself, so the initial text can't be hidden by the window leaving it out
    // on reopening. RichXEdit1 doesn't contain RichEdit1, so only the last case expects to find
    // it.
    EXPECT_EQ(ReadMessageFile(draft.Path).Raw.find("RichEdit1") != std::string::npos,
              c.body.contains("RichEdit1"));

    window.SelectFolder("Local/Drafts");
    ASSERT_TRUE(WaitFor([&] { return window.Messages()->rowCount() == 1; }));
    window.MessageList()->selectRow(0);
    ASSERT_TRUE(WaitFor([&] { return window.View()->Content().has_value(); }));
    ASSERT_TRUE(window.OpenDraft());
    ASSERT_EQ(visibleForms().size(), 1u);
    TForm1* again = visibleForms().front();
    EXPECT_EQ(again->Edit3->text(), c.subject);
    EXPECT_EQ(again->RichEdit1->toPlainText(), c.body);
    again->close();
    // Handles what the close has left in the event queue while this case's window and store still
    // exist.
    QApplication::processEvents();
  }
}

// Pictures of the window for the documentation, when asked for by
// HONGYAN_SCREENSHOT_DIR.
TEST_F(MailboxWindowTest, Screenshots) {
  const QString dir = qEnvironmentVariable("HONGYAN_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "HONGYAN_SCREENSHOT_DIR is not set";
  window->resize(1200, 760);
  window->MessageList()->selectRow(2);
  ASSERT_TRUE(WaitFor([&] { return window->View()->Content().has_value(); }));
  // The content has been read, but the picture also needs it laid out and painted, which takes
  // some more turns of the event loop.
  QTest::qWait(200);
  ASSERT_TRUE(window->grab().save(dir + "/mailbox-window.png"));
  Choose(1);
  QTest::qWait(200);
  ASSERT_TRUE(window->grab().save(dir + "/big5-message.png"));
  Choose(0);
  // The HTML engine is slow to start and loads on its own time, so this wait is longer than the
  // usual ten seconds.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->View()->HtmlView() && window->View()->HtmlView()->IsLoaded(); }, 30000));
  QTest::qWait(500);
  ASSERT_TRUE(window->grab().save(dir + "/html-message.png"));
  Choose(1);
  QPointer<TForm1> form = window->OpenCompose(*window->ReplyFilled(TReplyKind::Sender));
  form->Edit2->setText("me@example.org");
  QTest::qWait(200);
  ASSERT_TRUE(form->grab().save(dir + "/reply.png"));
  form->close();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Exactly the flag and a folder; with any other arguments the program is a normal test run and
  // GoogleTest reads its options.
  const bool draftChild = argc == 3 && std::strcmp(argv[1], kDraftChildFlag) == 0;
  if (!draftChild) ::testing::InitGoogleTest(&argc, argv);
  // Done for the tests and the child alike, since both write messages.
  RegisterMessageEncoders();
  // The compose window's texts go out in the code page of a Traditional
  // Chinese system.
  SetSystemLocale(kTaiwan);
  ::setenv("TZ", "Asia/Taipei", 1);
  if (draftChild) {
    // The parent's configuration folder, inherited; nothing of its own to
    // leave behind when killed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The child makes its own application object, and only after the fork in the road above: it
    // has no temporary folder and prepares no HTML engine, because it shows a compose window
    // alone.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hongyan"));
    InstallQtMessagePump();
    return RunDraftChild(argv[2]);
  }
  // The senders let in for remote images are kept in a folder of the test's.
  TTempDir config;
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  ::tzset();
  // Without a platform asked for, the windows are drawn off screen, so no display is needed; a
  // value already set, such as that of a run under an X server, is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Comes before the QApplication is made, because Qt WebEngine has to be set up first.
  PrepareHtmlEngine();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();
  // The temporary configuration folder is a local of main, so it stays until the last test has
  // run.
  return RUN_ALL_TESTS();
}
