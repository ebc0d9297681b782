/*
 * Drives the compose window with Qt's test events and checks what it shows, what it sends and
 * which dialogs it opens. One fixture builds a fresh window per test and owns a watcher whose
 * timer answers modal dialogs. A test queues its answer first and then clicks or types, because
 * the click returns after the dialog has closed. Derived fixtures add a server on loopback: a slow
 * one for cancelling and for responsiveness, and one on port 25 whose received mail a Python
 * script checks. main creates the QApplication these windows and timers need.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <iostream>

#include "coders/IdMessageCoder.h"
#include "compose/QtMessagePump.h"
#include "compose/Unit1.h"
#include "compose/UpDown.h"
#include "net/IdStack.h"
#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Answers the modal dialogs the window opens, from inside their own event
// loops, so nothing waits for a person. A dialog that no test step expects
// is rejected and recorded.
class TModalWatcher {
 public:
  using TAnswer = std::function<void(QWidget*)>;

  // The timer fires in whichever event loop is running, a dialog's nested one included, so Poll
  // can answer a dialog while the click that opened it has not returned. A QTimer needs the
  // application's event dispatcher, so the QApplication has to exist before a watcher is built.
  TModalWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  // Answers are used in the order they were queued, one per dialog. Queue an answer before the
  // action that opens its dialog, since a dialog that Poll meets with an empty queue is rejected.
  void Expect(TAnswer answer) { answers_.push_back(std::move(answer)); }
  bool AllAnswered() const { return answers_.empty(); }
  // A dialog without a title still adds an entry, an empty string, so test whether the list is
  // empty rather than what the joined titles say.
  const QStringList& Unexpected() const { return unexpected_; }

 private:
  void Poll() {
    // An answer that waits runs this timer again meanwhile.
    if (answering_) return;
    // Answers read texts and press buttons, so a dialog that is not on the screen yet is left for
    // a later tick, 5 ms on.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (answers_.empty()) {
      // The title is read before the reject, while the dialog is certainly still there. Rejecting
      // ends the dialog's own event loop, so the test runs on to TearDown, which reports the
      // title, instead of hanging.
      unexpected_.append(modal->windowTitle());
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    // The answer leaves the queue before it runs, so it is used once even if it reports a failure,
    // and the next dialog gets the answer queued after it.
    TAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    answering_ = true;
    answer(modal);
    answering_ = false;
  }

  QTimer timer_;
  std::deque<TAnswer> answers_;
  QStringList unexpected_;
  // True while an answer runs. An answer such as TypeIntoOpenDialog waits in an event loop with
  // its dialog still open; without this flag a tick in that wait would hand the same dialog the
  // next answer, or reject it as unexpected.
  bool answering_ = false;
};

// A copy of what a message box showed, so that a test can check it after the box has closed. If no
// message box was answered, the fields keep their defaults: empty texts and NoIcon.
struct TBoxSeen {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QString Detail;
};

// Builds an answer that copies the box into seen and then presses the button. The copy comes first
// because the click closes the box. The box must have the button asked for, and seen must outlive
// the dialog, since the answer runs later, from Poll. Another kind of dialog is a test failure and
// is rejected so that its loop ends.
TModalWatcher::TAnswer ClickBoxButton(QMessageBox::StandardButton which, TBoxSeen* seen) {
  return [which, seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      ADD_FAILURE() << "expected a message box, got " << modal->windowTitle().toStdString();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    *seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
             box->detailedText()};
    box->button(which)->click();
  };
}

// Builds an answer for the open dialog: an empty path cancels it, another path is entered and
// accepted. The filters are copied in both cases, before the dialog closes. The name box is looked
// up by the object name it has inside Qt's own file dialog, so a platform's native dialog would
// not do here.
TModalWatcher::TAnswer ChooseFile(const QString& path, QStringList* filters) {
  return [path, filters](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      ADD_FAILURE() << "expected the open dialog";
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    *filters = dialog->nameFilters();
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the dialog's name box, as a person would.
      auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (nameBox == nullptr) {
        ADD_FAILURE() << "the open dialog has no name box";
        dialog->reject();
        return;
      }
      nameBox->setText(path);
      // accept() is protected in QFileDialog but public in QDialog. The call goes through the base
      // class and, being virtual, still runs QFileDialog's version, which takes up the typed name.
      static_cast<QDialog*>(dialog)->accept();  // the Open button
    }
  };
}

// Gives each test its own window and watcher. The watcher is declared before the form and so
// outlives it, and its timer is already running when SetUp shows the window.
class ComposeWindowTest : public ::testing::Test {
 protected:
  // The locale is set before the form is built, so that the form is under it from its constructor
  // on. The window must be active before a test starts, because the focus checks and key clicks
  // depend on it.
  void SetUp() override {
    SetSystemLocale(kTaiwan);
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  // Checks both directions: an answer left in the queue means a dialog did not open, a recorded
  // title means one opened that no answer was waiting for. The window goes before the locale is
  // changed again, so it does not live on under another one.
  void TearDown() override {
    EXPECT_TRUE(watcher.AllAnswered()) << "a dialog the test expected never opened";
    EXPECT_TRUE(watcher.Unexpected().isEmpty())
        << "unexpected dialog: " << watcher.Unexpected().join(", ").toStdString();
    form.reset();
    SetSystemLocale({});
  }

  // The character format at a position of the rich edit's text.
  QTextCharFormat FormatAt(int position) const {
    // A cursor's charFormat() is the format of the character before its position. FormatAt(3) on
    // the initial text "RichEdit1" therefore reads the "c", the third of its nine characters,
    // which lies inside the selection made by SelectAllText.
    QTextCursor cursor(form->RichEdit1->document());
    cursor.setPosition(position);
    return cursor.charFormat();
  }

  // textCursor() returns a copy, so the selection takes effect on the screen only when the cursor
  // is set back. The formatting tests select everything first, so that a change reaches text that
  // FormatAt can read.
  void SelectAllText() {
    QTextCursor cursor = form->RichEdit1->textCursor();
    cursor.select(QTextCursor::Document);
    form->RichEdit1->setTextCursor(cursor);
  }

  TModalWatcher watcher;
  std::unique_ptr<TForm1> form;
};

TEST_F(ComposeWindowTest, StartsWithTheDesignsControlsCaptionsAndValues) {
  EXPECT_EQ(form->windowTitle(), "Form1");
  // Each row holds a widget, its rectangle and its caption. Rectangles are relative to the parent
  // widget, so those of ComboBox1, ColorBox1, Edit5 and UpDown1 count from the corner of Panel1,
  // not of the window. UpDown1 touches its edit: Edit5 starts at 232 and is 33 wide, which gives
  // the 265 of UpDown1.
  const std::vector<std::tuple<QWidget*, QRect, QString>> design = {
      {form->Label1, {80, 40, 36, 13}, "收件人"},   {form->Label2, {80, 80, 36, 13}, "寄件人"},
      {form->Label3, {80, 120, 24, 13}, "主旨"},    {form->Label4, {80, 152, 24, 13}, "附件"},
      {form->Label5, {88, 264, 24, 13}, "內容"},    {form->Label6, {88, 440, 48, 13}, "顯示附件"},
      {form->Label7, {688, 152, 32, 13}, "Label7"}, {form->Edit1, {144, 32, 121, 21}, ""},
      {form->Edit2, {144, 80, 121, 21}, ""},        {form->Edit3, {144, 120, 121, 21}, ""},
      {form->Edit4, {144, 152, 121, 21}, ""},       {form->Button1, {416, 32, 75, 25}, "連線"},
      {form->Button2, {280, 152, 75, 25}, "夾帶"},  {form->Button3, {336, 400, 75, 25}, "傳送"},
      {form->ListView1, {144, 440, 185, 65}, ""},   {form->RichEdit1, {136, 264, 185, 161}, ""},
      {form->Panel1, {40, 200, 785, 49}, ""},       {form->ComboBox1, {16, 8, 137, 21}, ""},
      {form->ColorBox1, {160, 8, 65, 22}, ""},      {form->Edit5, {232, 8, 33, 21}, ""},
      {form->UpDown1, {265, 8, 16, 21}, ""},
  };
  for (const auto& [widget, rect, caption] : design) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      // A label grows to fit its caption in the font at hand.
      EXPECT_EQ(label->pos(), rect.topLeft()) << caption.toStdString();
      EXPECT_GE(label->width(), rect.width()) << caption.toStdString();
      EXPECT_GE(label->height(), rect.height()) << caption.toStdString();
      EXPECT_GE(label->width(), label->sizeHint().width()) << caption.toStdString();
      EXPECT_EQ(label->text(), caption);
    } else {
      EXPECT_EQ(widget->geometry(), rect) << widget->metaObject()->className();
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), caption);
    }
    // Edit5 is left out because it starts with the text "1", which is checked further down.
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && edit != form->Edit5) {
      EXPECT_TRUE(edit->text().isEmpty());
    }
  }
  for (QWidget* inPanel :
       {static_cast<QWidget*>(form->ComboBox1), static_cast<QWidget*>(form->ColorBox1),
        static_cast<QWidget*>(form->Edit5), static_cast<QWidget*>(form->UpDown1)}) {
    EXPECT_EQ(inPanel->parentWidget(), form->Panel1);
  }

  EXPECT_EQ(form->ComboBox1->currentText(), "ComboBox1");
  EXPECT_EQ(form->ComboBox1->count(), 0);
  EXPECT_EQ(form->Edit5->text(), "1");
  EXPECT_EQ(form->UpDown1->Min(), 1);
  EXPECT_EQ(form->UpDown1->Max(), 72);
  EXPECT_EQ(form->UpDown1->Position(), 1);
  EXPECT_EQ(form->RichEditLines(), TStringList{"RichEdit1"});
  EXPECT_EQ(form->ListView1->count(), 0);
  EXPECT_EQ(form->ColorBox1->count(), static_cast<int>(ColorBoxColors().size()));
  EXPECT_GE(form->ColorBox1->findData(QVariant::fromValue(clWindowText)), 0);
  EXPECT_GE(form->ColorBox1->findData(QVariant::fromValue(clMoneyGreen)), 0);
  EXPECT_EQ(form->RichEditDefaultFont().Name, "MS Sans Serif");
  EXPECT_EQ(form->RichEditDefaultFont().Size, 8);
  EXPECT_EQ(form->OpenDialog1->nameFilters(), QStringList{"全部檔案 (*)"});
}

TEST_F(ComposeWindowTest, TabKeyVisitsTheControlsInTheDesignsOrder) {
  // The order differs from the left-to-right order on the panel: ColorBox1 comes before ComboBox1,
  // though it stands to the right of it. The first entry gets the focus directly, and eleven Tab
  // presses have to reach the other eleven.
  const std::vector<QWidget*> expected = {form->Edit1,     form->Edit2,     form->Edit3,
                                          form->Edit4,     form->Button1,   form->Button2,
                                          form->Button3,   form->ListView1, form->RichEdit1,
                                          form->ColorBox1, form->ComboBox1, form->Edit5};
  form->Edit1->setFocus(Qt::TabFocusReason);
  for (size_t i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    // The font box's edit line stands for the box.
    if (focused == form->ComboBox1->lineEdit()) focused = form->ComboBox1;
    EXPECT_EQ(focused, expected[i]) << "step " << i;
  }
}

TEST_F(ComposeWindowTest, WritesAScreenshotOfTheWindow) {
  form->RichEdit1->setPlainText(QStringLiteral("您好，這是一封測試信。"));
  // The directory macro has to be a string literal, since it is joined with the file name by the
  // compiler. The directory must exist, because save() creates none and would return false.
  const QString path = QStringLiteral(HONGYAN_SCREENSHOT_DIR "/compose-window.png");
  ASSERT_TRUE(form->grab().save(path));
  std::cout << "screenshot: " << path.toStdString() << "\n";
}

TEST_F(ComposeWindowTest, AttachAddsTheChosenFileEveryTimeAndNothingOnCancel) {
  TTempDir dir;
  const QString path = QString::fromStdString(dir.File("附件 one.txt"));
  WriteFileBytes(path.toStdString(), "content");
  QStringList filters;
  // Three runs of the dialog: one cancel, then the same file twice. Two list entries at the end
  // show both that the cancel added nothing and that a file already listed is added again.
  for (const QString& answer : {QString(), path, path}) {
    watcher.Expect(ChooseFile(answer, &filters));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
  }
  EXPECT_EQ(filters, QStringList{"全部檔案 (*)"});
  ASSERT_EQ(form->ListView1->count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(form->ListView1->item(i)->text(), path);
    EXPECT_EQ(form->ListView1->item(i)->data(Qt::UserRole).toInt(), 7);
    // The list item holds Unicode text, while AttachmentItemCaption gives bytes in the code page.
    // The Chinese part of the file name makes the two differ, so the conversion is really tested.
    EXPECT_EQ(form->AttachmentItemCaption(i), Utf8ToCodePage(path.toStdString()));
  }
}

// What the open dialog showed when it opened.
struct TOpenDialogSeen {
  std::string Folder;
  std::string Name;
};

// Returns null both for a widget that is no file dialog and for a file dialog without that name
// box, so callers need one check for the two cases.
QLineEdit* OpenDialogNameBox(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  return dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                           : nullptr;
}

// Notes what the open dialog shows, then answers it.
TModalWatcher::TAnswer NoteOpenDialog(TOpenDialogSeen* seen, TModalWatcher::TAnswer then) {
  // The note is taken before the wrapped answer runs, because that answer changes the name box and
  // closes the dialog. If there is no name box, seen stays empty and the wrapped answer reports
  // the failure.
  return [seen, then](QWidget* modal) {
    if (QLineEdit* nameBox = OpenDialogNameBox(modal)) {
      *seen = {qobject_cast<QFileDialog*>(modal)->directory().absolutePath().toStdString(),
               nameBox->text().toStdString()};
    }
    then(modal);
  };
}

// Types a name into the open dialog's name box key by key, as a person
// would: the first part, until the completion list shows, then the rest and
// Enter.
TModalWatcher::TAnswer TypeIntoOpenDialog(const QString& start, const QString& rest) {
  return [start, rest](QWidget* modal) {
    QLineEdit* nameBox = OpenDialogNameBox(modal);
    if (nameBox == nullptr) {
      ADD_FAILURE() << "expected the open dialog with its name box";
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    // A person sees the folder's files before typing; completion offers
    // only what the dialog has read.
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    // QFileSystemModel reads a folder in the background, so its row count is zero at first. The
    // null test stands before the wait, so a dialog without such a model fails here without using
    // the pointer.
    auto* files = dialog->findChild<QFileSystemModel*>();
    EXPECT_TRUE(files != nullptr && QTest::qWaitFor([files, dialog] {
      return files->rowCount(files->index(dialog->directory().absolutePath())) > 0;
    })) << "the open dialog shows no files";
    nameBox->setFocus();
    QTest::keyClicks(nameBox, start);
    // The list opens by itself as keys arrive; where the offscreen desktop
    // has the focus elsewhere it is opened as the key handler would.
    QCompleter* completer = nameBox->completer();
    if (completer == nullptr) {
      ADD_FAILURE() << "the name box completes nothing";
      dialog->reject();
      return;
    }
    // Waits up to half a second for the popup to come by itself, and opens it by hand otherwise.
    // The popup has to be open at this point, because the test wants to see whether accepting the
    // dialog closes it again.
    if (!QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, 500)) {
      completer->complete();
    }
    EXPECT_TRUE(completer->popup()->isVisible())
        << "the name box offers no completion for " << start.toStdString();
    QTest::keyClicks(nameBox, rest);
    if (nameBox->text() != start + rest) {
      // Enter would open the dialog's own "not found" box.
      ADD_FAILURE() << "the name box reads " << nameBox->text().toStdString();
      dialog->reject();
      return;
    }
    QTest::keyClick(nameBox, Qt::Key_Return);
    // Return should have closed the dialog by now. If it is still open it is rejected, since
    // otherwise its event loop, and with it the test's mouse click, would not end.
    if (modal->isVisible()) {
      ADD_FAILURE() << "the open dialog took no " << nameBox->text().toStdString();
      qobject_cast<QDialog*>(modal)->reject();
    }
  };
}

// Looks through the application's top-level widgets, because a completion popup is a window of its
// own and not a visible child of the dialog or the form.
bool APopupIsVisible() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
    return window->isVisible() && window->windowType() == Qt::Popup;
  });
}

TEST_F(ComposeWindowTest, OpenDialogStartsEmptyInTheFolderLastUsedAndLeavesNoCompletionOpen) {
  TTempDir dir;
  const std::string first = dir.File("letter.txt");
  const std::string second = dir.File("list.txt");
  WriteFileBytes(first, "content");
  WriteFileBytes(second, "content");
  QStringList filters;
  // One record per opening of the dialog. The first run enters a full path and thereby sets the
  // folder, the second types a bare name that can only be found in that folder, and the third
  // opens and cancels, just to show the state it starts in.
  TOpenDialogSeen seen[3];
  // A full path typed into the name box, then a name in the folder it named.
  watcher.Expect(NoteOpenDialog(&seen[0], ChooseFile(QString::fromStdString(first), &filters)));
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  // Both files start with "l", but "lis" matches list.txt alone. The rest, "t.txt", is typed while
  // the completion list is open.
  watcher.Expect(NoteOpenDialog(&seen[1], TypeIntoOpenDialog("lis", "t.txt")));
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_FALSE(APopupIsVisible()) << "the completion list stays over the window";
  watcher.Expect(NoteOpenDialog(&seen[2], ChooseFile({}, &filters)));
  QTest::mouseClick(form->Button2, Qt::LeftButton);

  // Starts at 1, because the folder shown by the first dialog does not come from this test. The
  // name box, in contrast, has to be empty in each of the three runs.
  for (int run = 1; run < 3; ++run) EXPECT_EQ(seen[run].Folder, dir.Path()) << "run " << run;
  for (const TOpenDialogSeen& run : seen) EXPECT_EQ(run.Name, "");
  ASSERT_EQ(form->ListView1->count(), 2);
  EXPECT_EQ(form->ListView1->item(0)->text().toStdString(), first);
  EXPECT_EQ(form->ListView1->item(1)->text().toStdString(), second);
}

TEST_F(ComposeWindowTest, DeleteKeyRemovesTheSelectedItemOnlyAfterOk) {
  // The selected row is the middle one, so after the OK the remaining "/a" and "/c" show that the
  // selected item went, and not simply the first or the last.
  for (const char* caption : {"/a", "/b", "/c"}) form->AddAttachmentItem(caption, 7);
  form->ListView1->setFocus();
  form->ListView1->setCurrentRow(1);

  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Cancel, &seen));
  QTest::keyClick(form->ListView1, Qt::Key_Delete);
  EXPECT_EQ(form->ListView1->count(), 3);
  EXPECT_EQ(seen.Title, "Confirm");
  EXPECT_EQ(seen.Text, "要移除這個附件？");
  EXPECT_EQ(seen.Icon, QMessageBox::Question);
  EXPECT_EQ(seen.Buttons, QMessageBox::Ok | QMessageBox::Cancel);

  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  QTest::keyClick(form->ListView1, Qt::Key_Delete);
  ASSERT_EQ(form->ListView1->count(), 2);
  EXPECT_EQ(form->ListView1->item(0)->text(), "/a");
  EXPECT_EQ(form->ListView1->item(1)->text(), "/c");
}

TEST_F(ComposeWindowTest, OtherKeysOnTheListAskNothing) {
  form->AddAttachmentItem("/a", 7);
  form->ListView1->setFocus();
  form->ListView1->setCurrentRow(0);
  for (const Qt::Key key : {Qt::Key_Insert, Qt::Key_A, Qt::Key_Backspace, Qt::Key_Space}) {
    QTest::keyClick(form->ListView1, key);
  }
  // The watcher looks every 5 ms, so this leaves room for several ticks. A dialog that one of the
  // keys opened would be recorded by then, and TearDown would fail the test.
  QTest::qWait(30);  // long enough for the watcher to see a dialog
  EXPECT_EQ(form->ListView1->count(), 1);
}

TEST(FontBoxFamiliesTest, NamesEachFamilyOnceWithoutItsFoundry) {
  // The input has C059 from two foundries and Noto Sans CJK TC twice, and each comes out once.
  // "Default" is not in the input, so FontBoxFamilies adds it, in its sorted place. Text() ends
  // each entry with CR LF, the last one too.
  const TStringList families = FontBoxFamilies(
      {"C059 [urw]", "C059 [UKWN]", "Noto Sans CJK TC", "AR PL UMing TW", "Noto Sans CJK TC"});
  EXPECT_EQ(families.Text(), "AR PL UMing TW\r\nC059\r\nDefault\r\nNoto Sans CJK TC\r\n");
}

TEST_F(ComposeWindowTest, FontBoxAppliesEachTypedTextAndEachPickAndMovesTheFocus) {
  SelectAllText();
  form->ComboBox1->setEditText(QString());
  form->ComboBox1->lineEdit()->setFocus();
  // A single letter is enough: the box applies its text on the first change and hands the focus to
  // the rich edit. That is why the test types one key and sets the focus again before the next
  // step.
  QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_D);
  EXPECT_EQ(FormatAt(3).fontFamilies().toStringList(), QStringList{"d"});
  EXPECT_EQ(QApplication::focusWidget(), form->RichEdit1);

  form->SetFontBoxItems({"Alpha", "Beta"});
  EXPECT_EQ(form->ComboBox1->currentText(), "d");  // replacing the list keeps the text
  form->ComboBox1->setFocus();
  QTest::keyClick(form->ComboBox1, Qt::Key_Down);
  EXPECT_EQ(FormatAt(3).fontFamilies().toStringList(), QStringList{"Beta"});
  EXPECT_EQ(QApplication::focusWidget(), form->RichEdit1);

  // Text set by the program is no change by the user.
  form->SetText(ccComboBox1, "Gamma");
  EXPECT_EQ(FormatAt(3).fontFamilies().toStringList(), QStringList{"Beta"});
}

TEST_F(ComposeWindowTest, ColourBoxAppliesAPickedColourButNotOneSetByTheProgram) {
  SelectAllText();
  form->ColorBox1->setFocus();
  // Down is a choice made by the user, so the colour is applied to the selection. SetSelectedColor
  // further down changes what the box shows, and the text has to keep the maroon.
  QTest::keyClick(form->ColorBox1, Qt::Key_Down);
  EXPECT_EQ(form->SelectedColor(), clMaroon);
  EXPECT_EQ(FormatAt(3).foreground().color(), QColor(0x80, 0, 0));
  EXPECT_EQ(QApplication::focusWidget(), form->RichEdit1);

  form->SetSelectedColor(clWindowText);
  EXPECT_EQ(form->ColorBox1->currentText(), "clWindowText");
  EXPECT_EQ(FormatAt(3).foreground().color(), QColor(0x80, 0, 0));
}

TEST_F(ComposeWindowTest, UpDownAppliesTheSizeShownBeforeItsStep) {
  SelectAllText();
  // The click applies the size in Edit5 and then steps it. From 1, the first click formats with 1
  // and shows 2, the second formats with 2 and shows 3.
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  EXPECT_EQ(FormatAt(3).fontPointSize(), 1);
  EXPECT_EQ(form->Edit5->text(), "2");
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  EXPECT_EQ(FormatAt(3).fontPointSize(), 2);
  EXPECT_EQ(form->Edit5->text(), "3");

  // A size typed into the box is where the next step starts; the range ends
  // at 72.
  form->Edit5->setText("72");
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  EXPECT_EQ(FormatAt(3).fontPointSize(), 72);
  EXPECT_EQ(form->Edit5->text(), "72");
  // At the upper end the size 72 was applied and the box stayed at 72, so one step down has to
  // show 71. A counter that had run on past the range would show 72 here.
  QTest::mouseClick(form->UpDown1->DownButton(), Qt::LeftButton);
  EXPECT_EQ(form->Edit5->text(), "71");
}

TEST_F(ComposeWindowTest, LeavingTheSizeBoxAppliesItsSizeOrReportsAText) {
  SelectAllText();
  form->Edit5->setFocus();
  form->Edit5->setText("5");
  // Moving the focus to the list makes Edit5 lose it, and that applies the size. The focus is then
  // expected in the rich edit and not in the list, because the handler moves it on.
  form->ListView1->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(FormatAt(3).fontPointSize(), 5);
  EXPECT_EQ(QApplication::focusWidget(), form->RichEdit1);

  TBoxSeen seen;
  // The error box opens while setFocus() below is still running, so its answer has to be queued
  // before. The text keeps size 5, which shows that a text that is no number leaves the format
  // alone.
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  form->Edit5->setFocus();
  form->Edit5->setText("abc");
  form->ListView1->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(seen.Text, "'abc' is not a valid integer value.");
  EXPECT_EQ(seen.Title, QGuiApplication::applicationDisplayName());
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(FormatAt(3).fontPointSize(), 5);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(ComposeWindowTest, RichEditLinesAreTheDisplayLines) {
  const QString paragraph = QStringLiteral(
      "This paragraph is far wider than the box, so the box wraps it over several lines "
      "and each of them is a line of its own.");
  form->RichEdit1->setPlainText(paragraph + "\n\n中文一行\n");
  const TStringList lines = form->RichEditLines();
  ASSERT_GT(lines.Count(), 4);
  std::string joined;
  // The last two entries are the empty paragraph and the Chinese line, so the loop covers the
  // wrapped lines of the first paragraph. A count above 4 means at least three of those. Joined
  // without a separator they must give the paragraph back, so the space at a wrap has to stay in
  // its line.
  for (int i = 0; i + 2 < lines.Count(); ++i) {
    EXPECT_LT(lines[i].size(), static_cast<size_t>(paragraph.size())) << lines[i];
    joined += lines[i];
  }
  EXPECT_EQ(joined, paragraph.toStdString());
  // The empty paragraph stays; the empty last line does not.
  EXPECT_EQ(lines[lines.Count() - 2], "");
  EXPECT_EQ(lines[lines.Count() - 1], Utf8ToCodePage("中文一行", TCodePage::cpBig5));

  // A word longer than the box is broken where the box breaks it.
  const QString word(200, QLatin1Char('x'));
  form->RichEdit1->setPlainText(word);
  const TStringList pieces = form->RichEditLines();
  ASSERT_GT(pieces.Count(), 1);
  std::string rejoined;
  for (const std::string& piece : pieces) rejoined += piece;
  EXPECT_EQ(rejoined, word.toStdString());

  form->RichEdit1->clear();
  EXPECT_TRUE(form->RichEditLines().Empty());
}

TEST_F(ComposeWindowTest, AConnectClearsTheInitialTextButKeepsWhatTheUserTyped) {
  // ShowConnected is called directly, so the effect of a connect on the window is tested without a
  // server.
  form->Logic().ShowConnected();
  EXPECT_TRUE(form->RichEditLines().Empty()) << "the initial RichEdit1 goes";

  form->RichEdit1->setFocus();
  QTest::keyClicks(form->RichEdit1, QStringLiteral("draft"));
  form->Logic().ShowConnected();
  EXPECT_EQ(form->RichEdit1->toPlainText(), "draft");

  // Typing over the initial text is writing too.
  form->RichEdit1->setPlainText(QStringLiteral("RichEdit1"));
  // Backspace at the end turns "RichEdit1" into "RichEdit" through a key press. The text was the
  // initial one a moment before, so what has to protect it is the user's edit.
  form->RichEdit1->moveCursor(QTextCursor::End);
  QTest::keyClick(form->RichEdit1, Qt::Key_Backspace);
  form->Logic().ShowConnected();
  EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit");
}

TEST_F(ComposeWindowTest, AfterAConnectTheFormattingControlsShowTheRichEditsDefaultFont) {
  // Size 30 and clRed differ from the defaults on purpose. If the connect did not reset the
  // controls, the 8 and the clWindowText expected below would not appear.
  form->Edit5->setText("30");
  form->SetSelectedColor(clRed);
  form->Logic().ShowConnected();

  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_GE(form->Label7->width(), form->Label7->sizeHint().width());
  EXPECT_TRUE(form->RichEditLines().Empty());
  EXPECT_EQ(form->ComboBox1->currentText(), "MS Sans Serif");
  EXPECT_EQ(form->Edit5->text(), "8");
  EXPECT_EQ(form->ColorBox1->currentText(), "clWindowText");

  QStringList fonts;
  for (int i = 0; i < form->ComboBox1->count(); ++i) fonts.append(form->ComboBox1->itemText(i));
  EXPECT_TRUE(fonts.contains("Default"));
  EXPECT_TRUE(fonts.contains("AR PL UMing TW")) << fonts.join(", ").toStdString();
  QStringList sorted = fonts;
  // The order is compared without regard to case, as a plain QString comparison would put capital
  // letters before small ones.
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  EXPECT_EQ(fonts, sorted);
}

TEST_F(ComposeWindowTest, ASendBeforeAnyConnectShowsTheFailureBox) {
  form->Edit1->setText(QStringLiteral("chan@example.org"));
  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  EXPECT_EQ(seen.Title, "訊息");
  EXPECT_EQ(seen.Text, "發送失敗！！");
  EXPECT_EQ(seen.Icon, QMessageBox::Information);
  EXPECT_EQ(seen.Buttons, QMessageBox::Ok);
  EXPECT_EQ(form->Label7->text(), "Label7");
  EXPECT_TRUE(form->Button3->isEnabled());
}

TEST_F(ComposeWindowTest, ClosingWhileAConnectWaitsForTheServerAbortsItAndCloses) {
  TScriptedPeer silent;  // accepts, never greets
  silent.Start();
  form->Logic().SetSmtpServerForTesting("127.0.0.1", silent.Port());
  bool disabledMeanwhile = false;
  // The click on Button1 does not return while the connect waits, so the close has to come from a
  // timer that fires inside that wait. The button states are read before the close, while the
  // connect is still under way.
  QTimer::singleShot(300, form.get(), [&] {
    disabledMeanwhile = !form->Button1->isEnabled() && !form->Button3->isEnabled();
    form->close();
  });
  // Returns once the close has aborted the connect.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(silent.WaitClientClosed());
  EXPECT_EQ(form->Label7->text(), "Label7");
  QTest::qWait(20);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ComposeWindowTest, ClosingAfterAConnectSaysQuitToTheServer) {
  TScriptedPeer peer;
  // The script greets, takes one line, answers it and takes a second one. Those are the client's
  // hello and its QUIT, hence the two lines checked below. It has no reply for the QUIT, yet the
  // client is expected to end with 221 as its last reply code.
  peer.Send("220 ready\r\n").ExpectLine().Send("250 hello\r\n").ExpectLine().Start();
  form->Logic().SetSmtpServerForTesting("127.0.0.1", peer.Port());
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(form->Logic().IdSMTP1().IsConnected());
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Logic().IdSMTP1().IsConnected());
  ASSERT_TRUE(peer.WaitClientClosed());
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "QUIT\r\n");
  EXPECT_EQ(form->Logic().IdSMTP1().LastReply().NumericCode(), 221);
}

// An SMTP server that takes the message text slowly: a piece, then a pause.
// It answers every command with a plain success and records whether the end
// of data arrived.
class TSlowSink {
 public:
  // Port 0 in the zeroed address lets the system choose a free port, and getsockname() reads it
  // back. The socket listens before the constructor returns, so a window can connect at once, even
  // before the thread reaches accept(). The thread starts last, when the members it uses are set.
  TSlowSink(int pieceBytes, int pauseMs) : piece_(pieceBytes), pauseMs_(pauseMs) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "sink: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The thread may be blocked in accept() or recv(), and the shutdowns wake it from either. This
  // matters because the sink is a local of the test and goes before TearDown destroys the window,
  // whose connection may still be open. The listening socket is closed after the join, when the
  // thread no longer uses it.
  ~TSlowSink() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    const int client = client_;
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  int Delivered() const { return delivered_; }
  int64_t TextBytes() const { return textBytes_; }

 private:
  // Serves one client at a time and then accepts again, so a window that dropped its connection
  // can come back to the same sink.
  void Run() {
    while (!stop_) {
      const int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      // The client is published before stop_ is read, while the destructor sets stop_ before it
      // reads client_. Whichever thread comes second sees the other's write, so either Serve is
      // skipped or the destructor shuts the client down. In the other order both could miss it and
      // the join would hang.
      client_ = client;
      if (!stop_) Serve(client);
      client_ = -1;
      ::close(client);
    }
  }
  bool Reply(int client, const char* text) {
    // MSG_NOSIGNAL makes a send to a closed connection return an error. Otherwise SIGPIPE would
    // end the whole test program when the window hangs up.
    return ::send(client, text, std::strlen(text), MSG_NOSIGNAL) > 0;
  }
  // Alternates between two modes on one buffer: command lines, and message text up to the line
  // with a single dot. Since EHLO too gets a bare "250 ok", the client is offered no extensions. A
  // client that leaves in the middle of the text ends the function without counting a delivery.
  void Serve(int client) {
    if (!Reply(client, "220 slow sink\r\n")) return;
    std::string pending;
    bool inData = false;
    std::string buffer(static_cast<size_t>(piece_), '\0');
    for (;;) {
      // The pause before each read is what slows the sender: the socket buffers fill up and the
      // window's writes have to wait. Commands are read without a pause.
      if (inData) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      pending.append(buffer.data(), static_cast<size_t>(got));
      if (inData) {
        textBytes_ += got;
        const size_t end = pending.find("\r\n.\r\n");
        if (end == std::string::npos) {
          // Keeps the last four bytes, because the five-byte end mark can be split between two
          // reads. If one read ends in CR LF dot CR, the LF at the start of the next one completes
          // it. Dropping the rest keeps the buffer small for a message of any size.
          pending.erase(0, pending.size() > 4 ? pending.size() - 4 : 0);
          continue;
        }
        pending.erase(0, end + 5);
        inData = false;
        // Counted before the reply goes out, so a test that has seen the send succeed can read
        // Delivered() at once, without waiting for this thread.
        ++delivered_;
        if (!Reply(client, "250 queued\r\n")) return;
      }
      // Takes complete lines and leaves a partial one in the buffer for the next read. The loop
      // stops at DATA, so that message text which came in the same read is not taken for commands.
      for (size_t end; !inData && (end = pending.find("\r\n")) != std::string::npos;) {
        const std::string command = pending.substr(0, 4);
        pending.erase(0, end + 2);
        if (command == "DATA") {
          inData = true;
          if (!Reply(client, "354 go ahead\r\n")) return;
        } else if (command == "QUIT") {
          Reply(client, "221 bye\r\n");
          return;
        } else if (!Reply(client, "250 ok\r\n")) {
          return;
        }
      }
    }
  }

  const int piece_;
  const int pauseMs_;
  int listen_ = -1;
  int port_ = 0;
  // The four atomics are shared between the test's thread and the sink's. The plain members above
  // them are written before the thread starts.
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::atomic<int> delivered_{0};
  std::atomic<int64_t> textBytes_{0};
  std::thread thread_;
};

class ComposeWindowSendTest : public ComposeWindowTest {
 protected:
  // Connects the window to the sink and fills it with a message that has
  // one attachment of the given size.
  void ConnectAndFill(const TSlowSink& sink, size_t attachmentBytes) {
    // The order matters: the server is set before the click that connects to it, and the text is
    // filled in after the connect, which clears the initial text. The ASSERT only leaves this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    form->Logic().SetSmtpServerForTesting("127.0.0.1", sink.Port());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->Logic().IdSMTP1().IsConnected());
    attachment = dir.File("big.bin");
    WriteFileBytes(attachment, RandomBytes(attachmentBytes, 3));
    form->AddAttachmentItem(attachment, 7);
    form->Edit1->setText(QStringLiteral("chan@example.org"));
    form->Edit2->setText(QStringLiteral("me@example.org"));
    form->Edit3->setText(QStringLiteral("大附件"));
    form->RichEdit1->setPlainText(QStringLiteral("typed text"));
  }

  TTempDir dir;
  std::string attachment;
};

TEST_F(ComposeWindowSendTest, CancelMidSendSendsNoEndOfDataKeepsTheWindowAndTheNextSendGoesThrough) {
  // The attachment alone is 4194304 bytes, and at 16384 bytes a read that is at least 256 reads
  // with 5 ms before each, more than a second. The timer below looks every 20 ms and so has many
  // chances to cancel in the middle.
  TSlowSink sink(16384, 5);
  ASSERT_NO_FATAL_FAILURE(ConnectAndFill(sink, 4 << 20));
  bool progressShown = false;
  QTimer cancel;
  cancel.setInterval(20);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    // Waits until some progress shows, so that the cancel falls into the transfer and not before
    // it. The timer is stopped before the click, because the second send of this test must run
    // without being cancelled.
    if (!form->CancelButton->isVisible() || form->SendProgress->value() <= 0) return;
    progressShown = true;
    cancel.stop();
    QTest::mouseClick(form->CancelButton, Qt::LeftButton);
  });
  cancel.start();
  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));

  QTest::mouseClick(form->Button3, Qt::LeftButton);

  EXPECT_TRUE(progressShown);
  EXPECT_EQ(seen.Text, "發送失敗！！");
  EXPECT_EQ(seen.Title, "訊息");
  EXPECT_EQ(seen.Detail, "Cancelled");
  EXPECT_FALSE(form->CancelButton->isVisible());
  EXPECT_EQ(sink.Delivered(), 0);
  EXPECT_EQ(form->RichEdit1->toPlainText(), "typed text");
  EXPECT_EQ(form->Edit3->text(), "大附件");
  EXPECT_EQ(form->ListView1->count(), 1);

  // The second click sends what the window still holds, with nothing filled in again. Exactly one
  // delivery at the end shows that the cancelled message was not completed later.
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  EXPECT_EQ(seen.Text, "發送成功！！");
  EXPECT_EQ(seen.Detail, "");
  EXPECT_EQ(sink.Delivered(), 1);
}

// The window keeps handling its events while a large message goes out to a
// server that reads slowly: a 20 ms timer keeps ticking. The first second
// is left out, while the machine warms up to the transfer.
TEST_F(ComposeWindowSendTest, ATimerKeepsTickingWhileALargeMessageGoesOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a measured bound: run in the plain build only";
#endif
  constexpr size_t kAttachment = 100 << 20;  // about 5 s at the sink's pace
  // The attachment is 104857600 bytes, at least 400 reads of 262144. With 8 ms before each, the
  // sink alone takes 3.2 s or more, which is above the two seconds the test demands further down.
  TSlowSink sink(262144, 8);
  ASSERT_NO_FATAL_FAILURE(ConnectAndFill(sink, kAttachment));
  using TClock = std::chrono::steady_clock;
  TClock::time_point started;
  TClock::time_point last;
  TClock::duration longest{};
  int ticks = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto now = TClock::now();
    // The gap is measured from the previous tick, and that one is stored even in the first second.
    // So the first gap that counts begins at a real tick and not at the start of the send.
    if (now - started > std::chrono::seconds(1)) longest = std::max(longest, now - last);
    last = now;
    ++ticks;
  });
  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  started = last = TClock::now();
  timer.start();

  QTest::mouseClick(form->Button3, Qt::LeftButton);

  timer.stop();
  const auto took = TClock::now() - started;
  EXPECT_EQ(seen.Text, "發送成功！！");
  EXPECT_EQ(sink.Delivered(), 1);
  ASSERT_GT(took, std::chrono::seconds(2)) << "the sink did not hold the send back";
  // A frozen window gets no tick for the whole transfer. The gap itself
  // (about 20 ms between ticks, 100 ms at the worst on a quiet machine) is
  // a figure to watch, not a bound to assert on a shared machine.
  using std::chrono::milliseconds;
  const auto tookMs = std::chrono::duration_cast<milliseconds>(took).count();
  const auto longestMs = std::chrono::duration_cast<milliseconds>(longest).count();
  std::printf("timer: %d ticks in %lld ms, longest gap %lld ms\n", ticks,
              static_cast<long long>(tookMs), static_cast<long long>(longestMs));
  // Half of the ideal number is enough: a send of 5000 ms has room for 250 ticks of 20 ms, and 125
  // are asked for.
  EXPECT_GE(ticks, tookMs / 20 / 2) << "the window missed most of its timer's ticks";
  EXPECT_LT(longestMs, 1000) << "the window stood still for a second";
}

// Bytes as a Python text literal.
std::string PyText(const QString& text) {
  std::string literal = "b'";
  for (const unsigned char c : text.toStdString()) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    literal += escaped;
  }
  return literal + "'.decode('utf-8')";
}

// The window connects to port 25 of this machine, where the test SMTP
// server listens for these tests.
class ComposeWindowPort25Test : public ComposeWindowTest {
 protected:
  void SetUp() override {
    ComposeWindowTest::SetUp();
    // A failed ASSERT or a skip in the base SetUp only returns from that function, so it is
    // checked here before a server is started.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string ownAddress = TIdStack::LookupHostAddress("");
    if (ownAddress != "127.0.0.1") {
      GTEST_SKIP() << "the window connects to this machine's own address " << ownAddress
                   << ", and the test SMTP server listens on 127.0.0.1 only";
    }
    const std::string busy = WhyPort25CannotBeTaken();
    if (!busy.empty()) GTEST_SKIP() << "port 25 of 127.0.0.1 cannot be taken: " << busy;
    TTestSmtpServer::Options options;
    options.Port = 25;
    try {
      // The probe has given the port back by now, so another program can take it before the server
      // does. That ends in a skip too, and not in a failure.
      server = std::make_unique<TTestSmtpServer>(options);
    } catch (const std::exception& error) {
      GTEST_SKIP() << "port 25 of 127.0.0.1 was taken meanwhile: " << error.what();
    }
  }

  // Empty when a listener could take the port now.
  static std::string WhyPort25CannotBeTaken() {
    // Tries a real bind and listen on the port and closes the socket again, so that the server can
    // have it. SO_REUSEADDR keeps old connections that are still timing out from making the port
    // look taken.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(25);
    std::string reason;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(probe, 1) != 0) {
      // errno is read here, before close() can change it.
      reason = errno == EADDRINUSE ? "another program listens on it"
               : errno == EACCES   ? "this user may not listen on a port below 1024"
                                   : std::strerror(errno);
    }
    ::close(probe);
    return reason;
  }

  // Call it through ASSERT_NO_FATAL_FAILURE, because a failed ASSERT leaves only this function and
  // the test would go on without a connection.
  void Connect() {
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(form->Label7->text(), "連線成功") << "the connect failed";
  }

  std::unique_ptr<TTestSmtpServer> server;
};

TEST_F(ComposeWindowPort25Test, ConnectAndSendDeliverTheWindowsMessage) {
  form->RichEdit1->clear();
  form->RichEdit1->setFocus();
  QTest::keyClicks(form->RichEdit1, QStringLiteral("typed before the connect"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(form->RichEdit1->toPlainText(), "typed before the connect");
  EXPECT_EQ(form->ComboBox1->currentText(), "MS Sans Serif");
  EXPECT_EQ(form->Edit5->text(), "8");
  EXPECT_EQ(form->ColorBox1->currentText(), "clWindowText");
  EXPECT_GT(form->ComboBox1->count(), 1);

  TTempDir dir;
  // The file system names files in UTF-8, the window's texts are Big5.
  const std::vector<std::pair<std::string, std::string>> files = {
      {dir.File("random.bin"), RandomBytes(100000, 7)},
      {dir.File("dots.txt"), ".\r\n..\r\n.hidden\r\nend"},
      {dir.File("中文附件.txt"), "附件內容"},
  };
  for (const auto& [path, bytes] : files) {
    WriteFileBytes(path, bytes);
    form->AddAttachmentItem(Utf8ToCodePage(path), 7);
  }
  form->Edit1->setText(QStringLiteral("陳大文 <chan@example.org>, lee@example.org"));
  form->Edit2->setText(QStringLiteral("王小明 <me@example.org>"));
  const QString subject = QStringLiteral("測試郵件：附件與中文主旨");
  form->Edit3->setText(subject);
  form->RichEdit1->setPlainText(
      QStringLiteral("您好，這是一封從視窗寄出的測試信，這一段比文字框寬得多，所以會分成好幾行。\n"
                     ".以點開始的一行\n\nlast line"));

  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  EXPECT_EQ(seen.Title, "訊息");
  EXPECT_EQ(seen.Text, "發送成功！！");
  EXPECT_EQ(seen.Icon, QMessageBox::Information);

  // The message is compared with the display lines, so a wrapped paragraph is expected to arrive
  // as several lines. They are read from the window after the send, which leaves the text as it
  // was.
  const TStringList lines = form->RichEditLines();
  ASSERT_GT(lines.Count(), 4) << "the first paragraph wraps";
  EXPECT_EQ(form->ListView1->count(), static_cast<int>(files.size()));
  const auto received = server->Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].MailFrom, "me@example.org");
  EXPECT_EQ(received[0].RcptTos, (std::vector<std::string>{"chan@example.org", "lee@example.org"}));

  // The script is put together here and run over the received message. It uses msg and sys without
  // defining them, so RunEmailCheck has to provide both. A mismatch prints the two values and
  // exits, and "ok" is printed after the last check.
  std::string script =
      "def check(what, got, want):\n"
      "    if got != want:\n"
      "        print('%s: %r != %r' % (what, got, want)); sys.exit(1)\n"
      "check('subject', str(msg['Subject']), " +
      PyText(subject) + ")\nlines = [";
  for (const std::string& line : lines) {
    script += PyText(QString::fromStdString(CodePageToUtf8(line, TCodePage::cpBig5))) + ",";
  }
  // walk() visits the attachments as well, so exactly two text/plain parts also means that the
  // attached .txt files are not sent under that type. Both parts must carry the same lines, and
  // line breaks at the end are not compared.
  script +=
      "]\n"
      "texts = [p for p in msg.walk() if p.get_content_type() == 'text/plain']\n"
      "check('text parts', len(texts), 2)\n"
      "for text in texts:\n"
      "    check('charset', text.get_content_charset(), 'big5')\n"
      "    check('lines', text.get_content().rstrip('\\r\\n').splitlines(), lines)\n"
      "attachments = list(msg.iter_attachments())\n"
      "check('attachments', len(attachments), " +
      std::to_string(files.size()) + ")\n";
  for (size_t i = 0; i < files.size(); ++i) {
    // The name in the mail has to be the last section of the path, without its folders. The
    // content is compared with the file on the disk, byte for byte after decoding.
    const QString path = QString::fromStdString(files[i].first);
    const std::string part = "attachments[" + std::to_string(i) + "]";
    script += "check('name', " + part + ".get_filename(), " +
              PyText(path.section(QLatin1Char('/'), -1)) + ")\n";
    script += "check('content', " + part + ".get_payload(decode=True), open(" + PyText(path) +
              ", 'rb').read())\n";
  }
  script += "print('ok')\n";
  const TPythonResult result = RunEmailCheck(script, received[0].Data);
  EXPECT_EQ(result.Output, "ok\n") << result.Errors;
}

TEST_F(ComposeWindowPort25Test, ASecondConnectReportsAlreadyConnected) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Typed after the first connect, so the check below shows that the refused second one leaves the
  // text, the label and the open connection as they were.
  form->RichEdit1->setPlainText(QStringLiteral("typed since"));
  TBoxSeen seen;
  watcher.Expect(ClickBoxButton(QMessageBox::Ok, &seen));
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(seen.Text, "Already connected.");
  EXPECT_EQ(seen.Title, QGuiApplication::applicationDisplayName());
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(form->RichEditLines(), TStringList{"typed since"});
  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_TRUE(form->Logic().IdSMTP1().IsConnected());
}

}  // namespace

// The order counts. InitGoogleTest takes its own flags out of the arguments before Qt sees them.
// The platform has to be chosen before the QApplication is built, as Qt reads the variable then. A
// value that is already set wins, so the tests can also run on a real desktop.
int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  RegisterMessageEncoders();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();
  return RUN_ALL_TESTS();
}
