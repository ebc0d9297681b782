/*
 * Checks the account file and the settings dialog from both ends: what the compose window saves is
 * read back with ReadAccountFile, the reader of the account layer, and files written by hand are
 * loaded into the dialog. A global environment moves the configuration folder to a temporary place
 * before the first test, and each test starts without an account file. AccountFileTest covers
 * loading, saving and refusing values without a window; SettingsWindowTest adds dialogs, windows
 * and test SMTP servers. Answers to modal dialogs are queued in the order in which the dialogs
 * open, before the click that opens the first of them. Several tests also compare the file's raw
 * text, because keys and groups the dialog does not show have to survive a save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "account/IdAccountFile.h"
#include "compose/AccountSettings.h"
#include "compose/SettingsDialog.h"
#include "compose/Unit1.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/compose/SettingsWindowSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

// Every window of this program reads its settings from a private folder,
// and no secret store of the machine's user is ever reached: the session
// bus points nowhere, so the window finds no store and asks.
class TPrivateSettingsEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test, so windows and file paths made later see these variables. The bus
  // path lies inside the new folder, where nothing listens.
  void SetUp() override {
    dir_ = std::make_unique<TTempDir>();
    ::setenv("XDG_CONFIG_HOME", dir_->Path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_->File("no-bus")).c_str(), 1);
  }
  // Destroying the TTempDir is left to the end of the whole run, as the tests share its folder.
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TTempDir> dir_;
};

// The variable exists for its initializer, which registers the environment before main starts the
// tests. GoogleTest takes ownership of the object and deletes it.
const auto* const kPrivateSettings =
    ::testing::AddGlobalTestEnvironment(new TPrivateSettingsEnvironment);

// The same path as AccountFilePath, as the std::string that the account reader and the C file
// functions take.
std::string SettingsFile() {
  return AccountFilePath().toStdString();
}

// Starts each test with the settings folder present and no account file in it, and removes the
// file again afterwards.
class AccountFileTest : public ::testing::Test {
 protected:
  // Each test may run alone, in a process of its own.
  void SetUp() override {
    // The folder may not exist yet, and WriteFileBytes in the tests needs it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(AccountFilePath()).path()));
    std::remove(SettingsFile().c_str());
  }
  void TearDown() override { std::remove(SettingsFile().c_str()); }
};

TEST_F(AccountFileTest, WhatTheWindowSavesHongyanSendReadsAlikeAndOtherKeysStay) {
  // Holds what a save must carry through: a key before any group, keys the test does not set, a
  // value with quotes and a pipe, a second account, a foreign group and a value that contains an
  // equals sign itself. The host in [account] is there to be replaced.
  const std::string others =
      "top = level\n"
      "[account]\n"
      "from = 陳 <chan@example.org>\n"
      "password_command = pass show \"mail/example org\" | head -1\n"
      "host = old.example\n"
      "[account work]\n"
      "host = smtp.work.example\n"
      "[mutt]\n"
      "odd key = a = b\n";
  WriteFileBytes(SettingsFile(), others);
  ::chmod(SettingsFile().c_str(), 0600);

  struct TCase {
    const char* name;
    QString host, user, caFile;
  };
  // Values that are easy to damage when written and read back. A ';' or '#' directly after another
  // character is part of the value; the next test shows that a ';' after a blank is refused.
  const TCase cases[] = {
      {"plain", "mail.example.org", "chan", ""},
      {"blanks and a path with spaces", "mail.example.org", "Chan Tai Man",
       "/home/chan/My Certificates/ca file.pem"},
      {"non-ASCII", "郵件.example.tw", "陳大文", "/home/陳/憑證/ca.pem"},
      {"quotes, ';' and '#' inside", "h", "\"chan\";x #1", "/tmp/it's \"q\".pem"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, so every save after the first works on a file that this code
    // wrote itself, and damage would add up and show.
    TAccountSettings settings = LoadAccountSettings(AccountFilePath());
    settings.Host = c.host;
    settings.Port = QStringLiteral("587");
    settings.TLS = QStringLiteral("starttls");
    settings.User = c.user;
    settings.CAFile = c.caFile;
    SaveAccountSettings(AccountFilePath(), settings);

    // The empty account name selects the [account] group; "work" further down selects [account
    // work].
    const std::optional<TIdAccount> read = ReadAccountFile(SettingsFile(), "", true);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Host, c.host.toStdString());
    EXPECT_EQ(read->Port, 587);
    EXPECT_EQ(read->TLS, "starttls");
    EXPECT_EQ(read->User, c.user.toStdString());
    // The first case has no CA file, so an absent key and an empty one are both accepted here.
    EXPECT_EQ(read->CAFile.value_or(""), c.caFile.toStdString());
    EXPECT_EQ(read->From, "陳 <chan@example.org>");
    EXPECT_EQ(read->PasswordCommand, "pass show \"mail/example org\" | head -1");
    EXPECT_EQ(ReadAccountFile(SettingsFile(), "work", true)->Host, "smtp.work.example");
    // Compares the settings as a whole, so a field that saves but does not load again is caught
    // even without a line of its own above.
    EXPECT_EQ(LoadAccountSettings(AccountFilePath()), settings);
  }
  // Checked once after the last case, when the file has been rewritten four times.
  const std::string text = ReadFileBytes(SettingsFile());
  EXPECT_NE(text.find("top = level\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mutt]\nodd key = a = b\n"), std::string::npos) << text;
  struct stat status {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &status), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds. The mode
  // was set to 0600 before the first save.
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "a private file stays private";
}

TEST_F(AccountFileTest, AValueTheFileCannotHoldIsRefusedAndTheFileStaysAsItWas) {
  const QString tooLong(200, QLatin1Char('x'));
  // A second line, a blank or tab at either end, a ';' at the start or after a blank, and 200
  // characters are each more than one line of the file can carry.
  const QString refused[] = {"two\nlines", " leading", "trailing\t",
                             "a ;comment", ";start",   tooLong};
  WriteFileBytes(SettingsFile(), "[account]\nhost = kept\n");
  for (const QString& value : refused) {
    SCOPED_TRACE(value.toStdString());
    // The same rule is asked for twice: as a reason that a dialog can show, and as the exception
    // that stops a save.
    EXPECT_FALSE(AccountValueProblem(QStringLiteral("user"), value).isEmpty());
    TAccountSettings settings = LoadAccountSettings(AccountFilePath());
    settings.User = value;
    EXPECT_THROW(SaveAccountSettings(AccountFilePath(), settings), EIdComposeSettingsError);
    // The comparison is byte for byte, so a save that failed halfway through writing would be
    // noticed.
    EXPECT_EQ(ReadFileBytes(SettingsFile()), "[account]\nhost = kept\n");
  }
  // A file the parser stops in is not overwritten with what it read so far.
  WriteFileBytes(SettingsFile(), "[account]\nhost = kept\nno equals sign\nuser = me\n");
  // The settings are empty and hold no bad value, so the refusal comes from the file. Writing
  // anyway would lose the line user = me, which stands after the broken one.
  EXPECT_THROW(SaveAccountSettings(AccountFilePath(), TAccountSettings{}), EIdComposeSettingsError);
  EXPECT_EQ(ReadFileBytes(SettingsFile()), "[account]\nhost = kept\nno equals sign\nuser = me\n");
}

TEST_F(AccountFileTest, UnsetKeysMeanWhatTheyMeanToHongyanSend) {
  struct TCase {
    const char* file;  // nullptr: no file
    // The values expected in the account that the window would use for the file.
    TIdSMTPTLSPolicy tls;
    std::optional<int> port;
    // Empty for a file that is accepted. Otherwise it starts at the colon, and the loop puts the
    // path of this run in front.
    std::string problem;  // the part after the path
    // The default lets the rows that are not about the time-out leave it out.
    std::optional<int> timeout = std::nullopt;
  };
  // Without an [account] group the policy is tpNone, but a group that does not mention tls gets
  // tpAuto. Rows with a problem fall back to tpNone with no port and no time-out. A time-out of 0
  // is kept as the value 0, which is not the same as an unset one.
  const TCase cases[] = {
      {nullptr, tpNone, std::nullopt, ""},
      {"[mutt]\nx = y\n", tpNone, std::nullopt, ""},
      {"[account]\nhost = h\n", tpAuto, std::nullopt, ""},
      {"[account]\ntls = implicit\n", tpImplicit, std::nullopt, ""},
      {"[account]\ntls = none\nport = 2525\n", tpNone, 2525, ""},
      {"[account]\ntls = yes\n", tpNone, std::nullopt,
       ": key 'tls': takes auto, starttls, implicit or none"},
      {"[account]\nport = 0\n", tpNone, std::nullopt,
       ": key 'port': a port is a number from 1 to 65535"},
      {"[account]\ntimeout = 5000\n", tpAuto, std::nullopt, "", 5000},
      {"[account]\ntimeout = 0\n", tpAuto, std::nullopt, "", 0},
      {"[account]\ntimeout = soon\n", tpNone, std::nullopt,
       ": key 'timeout': a time-out is a number of milliseconds (0: no limit)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Removed first so that the nullptr row tests a file that is really missing, whatever its
    // place in the table.
    std::remove(SettingsFile().c_str());
    if (c.file) WriteFileBytes(SettingsFile(), c.file);
    const TComposeAccount account =
        ComposeAccountOf(LoadAccountSettings(AccountFilePath()), AccountFilePath());
    EXPECT_EQ(account.Server.TLSPolicy, c.tls);
    EXPECT_EQ(account.Server.Port, c.port);
    EXPECT_EQ(account.Timeout, c.timeout);
    EXPECT_EQ(account.Problem, c.problem.empty() ? "" : SettingsFile() + c.problem);
  }
}

// Adds the Traditional Chinese locale, which the expected captions rely on, and a queue of dialog
// answers to the clean account file of the base class.
class SettingsWindowTest : public AccountFileTest {
 protected:
  void SetUp() override {
    // The base class has to run first: overriding SetUp replaces it, and without this call a file
    // of an earlier test could remain.
    AccountFileTest::SetUp();
    SetSystemLocale(kTaiwan);
  }

  std::unique_ptr<TForm1> NewWindow() { return NewActiveWindow(); }

  void FillMessage(TForm1& form) {
    form.Edit1->setText(QStringLiteral("wong@example.org"));
    form.Edit2->setText(QStringLiteral("chan@example.org"));
    form.Edit3->setText(QStringLiteral("設定"));
    form.RichEdit1->setPlainText(QStringLiteral("經由設定的伺服器"));
  }

  // Sends the window's message; the text of the result box.
  QString Send(TForm1& form) { return SendAndReadResult(answers, form); }

  // Destroyed after each test, when its destructor fails the test for an answer that was not used
  // or a dialog that nobody expected.
  TDialogAnswers answers;
};

TEST_F(SettingsWindowTest,
       WithoutAFileTheWindowKeepsItsDefaultsAndTheDialogShowsThemAndRefusesWhatTheFileCannotHold) {
  auto form = NewWindow();
  const TIdSMTPAccount& server = form->Logic().Account().Server;
  EXPECT_EQ(server.Host, "");
  EXPECT_EQ(server.Port, std::nullopt);
  EXPECT_EQ(server.TLSPolicy, tpNone);
  EXPECT_EQ(server.Username, "");
  EXPECT_EQ(form->SettingsButton->text(), "設定…");
  answers.Expect<TSettingsDialog>([](TSettingsDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "伺服器設定");
    EXPECT_EQ(dialog->HostEdit->text(), "");
    // The account has no port, yet the box has to show a number: 25, which goes with the security
    // 無.
    EXPECT_EQ(dialog->PortBox->value(), 25);
    EXPECT_EQ(dialog->SecurityBox->currentText(), "無");
    EXPECT_EQ(dialog->SecurityBox->count(), 3);
    EXPECT_EQ(dialog->UserEdit->text(), "");
    // For a look at it: settings-dialog.png in this build folder.
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(HONGYAN_SCREENSHOT_DIR "/settings-dialog.png")));
    // A value the file cannot hold keeps the dialog open.
    dialog->UserEdit->setText(QStringLiteral("chan "));
    // This click opens the warning box and returns once the second queued answer has closed it.
    // The settings dialog is therefore still open on the next line and has to be rejected by hand.
    dialog->Buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
  });
  // Declared before the click because the answer writes into them through references while the
  // click runs.
  QString warning, detail;
  // Queued second because the box opens second, from inside the answer to the settings dialog.
  answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &warning, &detail); });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  EXPECT_EQ(warning, "使用者名稱：cannot start or end with a blank");
  EXPECT_FALSE(QFile::exists(AccountFilePath())) << "a cancelled dialog writes nothing";
}

// The dialog's settings reach the file; a window reads them and logs in
// over STARTTLS with the test CA, the password never in the file.
TEST_F(SettingsWindowTest, SettingsRoundTripToALoginOverStartTLS) {
  // The text gives the user and the password that the server accepts, separated by a colon. Blanks
  // and non-ASCII letters in the password test its encoding as well.
  TTestSmtpServer server(StartTLSLoginServer("chan:s3cret 密碼"));
  const QString password = QStringLiteral("s3cret 密碼");

  auto form = NewWindow();
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    AcceptLoginSettings(dialog, server.Port(), QStringLiteral("chan"), password);
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);

  const std::optional<TIdAccount> read = ReadAccountFile(SettingsFile(), "", true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Host, "localhost");
  EXPECT_EQ(read->Port, server.Port());
  EXPECT_EQ(read->TLS, "starttls");
  EXPECT_EQ(read->User, "chan");
  EXPECT_EQ(read->CAFile, TestCertificates().CAFile);
  // Checked twice: the reader finds no password key, and the raw text below does not hold the
  // password under any other name either.
  EXPECT_EQ(read->Password, std::nullopt);
  EXPECT_EQ(ReadFileBytes(SettingsFile()).find("s3cret"), std::string::npos);

  // The window that saved them has the password for this run.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  FillMessage(*form);
  EXPECT_EQ(Send(*form), "發送成功！！");
  // The window goes away together with the password it kept in memory.
  form.reset();

  // A new window reads the file; with no secret store it asks once.
  form = NewWindow();
  // Exactly one answer is queued for the rest of the test. A second prompt, such as one after the
  // dropped connection, would be rejected and reported as unexpected.
  answers.Expect<QInputDialog>([&](QInputDialog* prompt) {
    EXPECT_EQ(prompt->textEchoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt->labelText(), "chan 在 localhost 的密碼：");
    prompt->setTextValue(password);
    prompt->accept();
  });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  FillMessage(*form);
  EXPECT_EQ(Send(*form), "發送成功！！");
  // A dialogue opened again after a drop logs in without asking.
  form->Logic().IdSMTP1().CloseConnection();
  EXPECT_EQ(Send(*form), "發送成功！！");

  // One message from the first window and two from the second. There are also three logins and
  // three STARTTLS commands, one for each connection: first window, second window, and the one
  // opened after the drop.
  EXPECT_EQ(server.Messages().size(), 3u);
  EXPECT_EQ(server.Logins(), (std::vector<std::string>(3, "PLAIN chan ok")));
  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "STARTTLS"), 3);
}

// Settings saved while connected take effect at once: the old dialogue
// ends with QUIT and the next send goes to the new server. The dialog's
// 寄件人 is the file's from, which hongyan-send takes as its sender.
TEST_F(SettingsWindowTest, SavedSettingsEndTheOldConnectionAndTheSenderReachesTheFile) {
  TTestSmtpServer oldServer;
  TTestSmtpServer newServer;
  // Queues an answer that fills the dialog for one of the two servers. The server is captured by
  // reference as it lives to the end of the test, the sender by value because the answer runs
  // after settle has returned.
  const auto settle = [&](const TTestSmtpServer& server, const QString& from) {
    answers.Expect<TSettingsDialog>([&server, from](TSettingsDialog* dialog) {
      EXPECT_EQ(dialog->FromEdit->accessibleName(), "寄件人");
      dialog->HostEdit->setText(QStringLiteral("127.0.0.1"));
      dialog->SecurityBox->setCurrentIndex(dialog->SecurityBox->findText(QStringLiteral("無")));
      dialog->PortBox->setValue(server.Port());
      dialog->FromEdit->setText(from);
      dialog->Buttons->button(QDialogButtonBox::Ok)->click();
    });
  };
  auto form = NewWindow();
  settle(oldServer, QString());
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");

  settle(newServer, QStringLiteral("陳大文 <chan@example.org>"));
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  EXPECT_FALSE(form->Logic().IdSMTP1().IsConnected());
  // The last command shows a proper goodbye; a connection that was simply dropped would leave
  // another command at the end.
  EXPECT_EQ(oldServer.Commands().back(), "QUIT");
  FillMessage(*form);
  // The connect button is not pressed again: the send opens the connection to the new server
  // itself.
  EXPECT_EQ(Send(*form), "發送成功！！");
  // The old server was connected but given no message, so a count above zero would mean that the
  // send used stale settings.
  EXPECT_EQ(oldServer.Messages().size(), 0u);
  EXPECT_EQ(newServer.Messages().size(), 1u);

  const std::optional<TIdAccount> read = ReadAccountFile(SettingsFile(), "", true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->From, "陳大文 <chan@example.org>");
  EXPECT_EQ(read->Port, newServer.Port());
}

// The receiving server: chosen in the dialog, it is the imap_* or pop3_*
// keys of the same group, which the account layer reads; another kind, or
// 無, takes the other keys away, and everything else in the file stays.
TEST_F(SettingsWindowTest, TheReceivingServerIsTheImapOrPop3KeysOfTheGroup) {
  // The port and the word stls differ from what the dialog would offer, pop3_auth has no field in
  // it, and the second group has an imap_host that must not be mixed up with the first.
  WriteFileBytes(SettingsFile(),
                 "[account]\n"
                 "host = smtp.example.org\n"
                 "user = chan\n"
                 "pop3_host = pop.example.org\n"
                 "pop3_port = 1110\n"
                 "pop3_tls = stls\n"
                 "pop3_auth = apop\n"
                 "[account work]\n"
                 "imap_host = imap.work.example\n");
  // Chooses by the data behind an entry and emits activated, which setCurrentIndex does not do.
  // The port follows such a choice. The assertion leaves this lambda only, not the test.
  const auto choose = [](QComboBox* box, const QString& data) {
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  };
  {
    TSettingsDialog dialog(LoadAccountSettings(AccountFilePath()), nullptr);
    // Every control is named for a screen reader (a button by its caption).
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
      // The line edit inside a spin box is a child that Qt makes itself; the name is expected on
      // the spin box around it.
      if (qobject_cast<QSpinBox*>(control->parentWidget())) continue;
      if (auto* button = qobject_cast<QPushButton*>(control)) {
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty());
      } else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                 qobject_cast<QSpinBox*>(control)) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
      }
    }
    EXPECT_EQ(dialog.ReceiveKindBox->currentText(), "POP3");
    EXPECT_EQ(dialog.ReceiveHostEdit->text(), "pop.example.org");
    EXPECT_EQ(dialog.ReceivePortBox->value(), 1110);
    EXPECT_EQ(dialog.ReceiveSecurityBox->currentText(), "stls") << "a word of the file stays";
    // IMAP over TLS: the usual port follows, an unusual one would stay.
    choose(dialog.ReceiveKindBox, "imap");
    // 1110 is not a usual port, so the change to IMAP leaves it alone. Once the port is 143, the
    // choice of implicit TLS moves it to 993.
    EXPECT_EQ(dialog.ReceivePortBox->value(), 1110);
    dialog.ReceivePortBox->setValue(143);
    choose(dialog.ReceiveSecurityBox, "implicit");
    EXPECT_EQ(dialog.ReceivePortBox->value(), 993);
    // The blanks around the host must be gone in the file, as the comparison with IMAPHost below
    // shows.
    dialog.ReceiveHostEdit->setText(" imap.example.org ");
    dialog.ReceiveUserEdit->setText("chan@example.org");
    dialog.show();
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The dialog does not write the file itself; whoever opened it saves Settings() after it was
    // accepted.
    SaveAccountSettings(AccountFilePath(), dialog.Settings());
  }
  std::optional<TIdAccount> read = ReadAccountFile(SettingsFile(), "", true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->IMAPHost, "imap.example.org");
  EXPECT_EQ(read->IMAPPort, 993);
  EXPECT_EQ(read->IMAPTLS, "implicit");
  EXPECT_EQ(read->IMAPUser, "chan@example.org");
  // An account receives by one kind: saving the IMAP keys has to remove the POP3 host, port and
  // security, or a reader would find two servers.
  EXPECT_EQ(read->POP3Host, std::nullopt);
  EXPECT_EQ(read->POP3Port, std::nullopt);
  EXPECT_EQ(read->POP3TLS, std::nullopt);
  EXPECT_EQ(read->POP3Auth, "apop") << "a key the dialog does not show stays";
  EXPECT_EQ(read->Host, "smtp.example.org");
  EXPECT_EQ(ReadAccountFile(SettingsFile(), "work", true)->IMAPHost, "imap.work.example");

  {
    TSettingsDialog dialog(LoadAccountSettings(AccountFilePath()), nullptr);
    EXPECT_EQ(dialog.ReceiveKindBox->currentText(), "IMAP");
    // The word implicit in the file is shown as TLS, while stls above had no caption of its own
    // and was shown as it stands.
    EXPECT_EQ(dialog.ReceiveSecurityBox->currentText(), "TLS");
    EXPECT_TRUE(dialog.ReceiveHostEdit->isEnabled());
    choose(dialog.ReceiveKindBox, "none");
    EXPECT_FALSE(dialog.ReceiveHostEdit->isEnabled());
    // Settings() reads the fields as they are, so no click on OK is needed to save them here.
    SaveAccountSettings(AccountFilePath(), dialog.Settings());
  }
  read = ReadAccountFile(SettingsFile(), "", true);
  EXPECT_EQ(read->IMAPHost, std::nullopt);
  EXPECT_EQ(read->IMAPPort, std::nullopt);
  EXPECT_EQ(read->IMAPUser, std::nullopt);
  EXPECT_EQ(read->User, "chan");
  // The file has no key for the kind: none is worked out from the absence of both hosts.
  EXPECT_EQ(LoadAccountSettings(AccountFilePath()).ReceiveKind, "none");
}

// What the account file or its readers would refuse keeps the dialog open.
TEST_F(SettingsWindowTest, AReceivingValueTheAccountCannotTakeKeepsTheDialogOpen) {
  const std::string file = "[account]\npop3_host = pop.example.org\npop3_tls = stls\n";
  WriteFileBytes(SettingsFile(), file);
  // Each row breaks one rule and names the warning expected for it: field, colon, reason. In the
  // last row the fields are fine, but the security still holds stls from the file, which is wrong
  // for IMAP.
  const struct {
    QString kind, host, user;
    const char* warning;
  } cases[] = {
      {"imap", "", "", "收信主機：請填入收信伺服器的主機"},
      {"pop3", "pop.example.org", "chan ", "收信使用者名稱：cannot start or end with a blank"},
      {"pop3", "pop.example.org", "two\nlines", "收信使用者名稱：takes one line only"},
      // The file's stls is a POP3 word only.
      {"imap", "imap.example.org", "", "收信安全性：takes auto, starttls, implicit or none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    TSettingsDialog dialog(LoadAccountSettings(AccountFilePath()), nullptr);
    dialog.ReceiveKindBox->setCurrentIndex(dialog.ReceiveKindBox->findData(c.kind));
    dialog.ReceiveHostEdit->setText(c.host);
    dialog.ReceiveUserEdit->setText(c.user);
    // Shown without exec, so that the test keeps control; without it the check for isVisible would
    // fail whatever OK did.
    dialog.show();
    QString warning, detail;
    // Has to be queued before the click, which does not return until the warning is closed.
    answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &warning, &detail); });
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(warning.toStdString(), c.warning);
    EXPECT_TRUE(dialog.isVisible());
    // A visible dialog could still have been given a result, so both are checked.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(ReadFileBytes(SettingsFile()), file);
}

// Answers the next name prompt of 新增帳號 with name.
void AnswerNewAccount(TDialogAnswers& answers, const QString& name) {
  // The name is captured by value, as the answer runs later than this function.
  answers.Expect<QInputDialog>([name](QInputDialog* prompt) {
    prompt->setTextValue(name);
    prompt->accept();
  });
}

// Looks up the account by its key and not by its caption: the default account is stored as
// "default" but shown as 預設帳號. A missing name fails the test, but the assertion returns from this
// helper only.
void ChooseAccount(TSettingsDialog& dialog, const QString& name) {
  const int index = dialog.AccountBox->findData(name);
  ASSERT_GE(index, 0) << name.toStdString();
  dialog.AccountBox->setCurrentIndex(index);
}

// Several accounts: each its own group, with the keys the tools read; the
// fields of one account stay while another is shown; other groups, keys
// and the file's mode stay; 刪除帳號 (confirmed) takes the group away.
TEST_F(SettingsWindowTest, TwoAccountsRoundTripThroughTheFileAndOneIsDeleted) {
  WriteFileBytes(SettingsFile(),
                 "top = level\n"
                 "[account]\nhost = smtp.example.org\nuser = chan\npassword_command = pass mail\n"
                 "[mutt]\nodd key = a = b\n");
  ::chmod(SettingsFile().c_str(), 0600);
  {
    // Loads every account the dialog can show, unlike LoadAccountSettings, which serves the
    // [account] group in the tests above.
    TSettingsDialog dialog(LoadAllAccountSettings(AccountFilePath()), nullptr);
    dialog.show();
    ASSERT_EQ(dialog.AccountBox->count(), 1);
    EXPECT_EQ(dialog.AccountBox->currentText(), "預設帳號");
    EXPECT_FALSE(dialog.RemoveAccountButton->isEnabled()) << "the [account] group stays";
    EXPECT_EQ(dialog.HostEdit->text(), "smtp.example.org");

    // Queued before the button, whose click waits inside the prompt for the name.
    AnswerNewAccount(answers, QStringLiteral("工作"));
    dialog.AddAccountButton->click();
    ASSERT_EQ(dialog.AccountBox->count(), 2);
    EXPECT_EQ(dialog.AccountBox->currentText(), "工作");
    EXPECT_TRUE(dialog.RemoveAccountButton->isEnabled());
    EXPECT_EQ(dialog.HostEdit->text(), "") << "a new account starts empty";
    dialog.HostEdit->setText(QStringLiteral("smtp.work.example"));
    dialog.UserEdit->setText(QStringLiteral("chan@work.example"));
    dialog.FromEdit->setText(QStringLiteral("陳大文 <chan@work.example>"));
    dialog.ReceiveKindBox->setCurrentIndex(dialog.ReceiveKindBox->findData("pop3"));
    // Lets the dialog react to the choice as to a user's. The port then follows, which the
    // expected 995 below relies on.
    emit dialog.ReceiveKindBox->activated(dialog.ReceiveKindBox->currentIndex());
    dialog.ReceiveHostEdit->setText(QStringLiteral("pop.work.example"));
    EXPECT_EQ(dialog.ReceivePortBox->value(), 995);

    // The default account's fields come back as they were, and so do these.
    ChooseAccount(dialog, "default");
    EXPECT_EQ(dialog.HostEdit->text(), "smtp.example.org");
    EXPECT_EQ(dialog.ReceiveKindBox->currentData(), "none");
    // Changed while the other account waits unseen, so that the switch back proves that neither
    // account's fields overwrite the other's.
    dialog.ReceiveKindBox->setCurrentIndex(dialog.ReceiveKindBox->findData("imap"));
    dialog.ReceiveHostEdit->setText(QStringLiteral("imap.example.org"));
    ChooseAccount(dialog, "工作");
    EXPECT_EQ(dialog.HostEdit->text(), "smtp.work.example");
    EXPECT_EQ(dialog.ReceiveHostEdit->text(), "pop.work.example");

    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Accounts to delete are passed as a list of their own. A group that is merely missing from
    // the settings is not taken for a deleted one, as the test with [account ../up] shows.
    SaveAccountSettings(AccountFilePath(), dialog.AllSettings(), dialog.RemovedAccounts());
  }
  EXPECT_EQ(AccountNames(SettingsFile()), (std::vector<std::string>{"default", "工作"}));
  const std::optional<TIdAccount> work = ReadAccountFile(SettingsFile(), "工作", true);
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->Host, "smtp.work.example");
  EXPECT_EQ(work->User, "chan@work.example");
  EXPECT_EQ(work->From, "陳大文 <chan@work.example>");
  EXPECT_EQ(work->POP3Host, "pop.work.example");
  EXPECT_EQ(work->POP3Port, 995);
  // The IMAP host was given to the default account; here it would mean that fields leaked between
  // the two.
  EXPECT_EQ(work->IMAPHost, std::nullopt);
  const std::optional<TIdAccount> main = ReadAccountFile(SettingsFile(), "", true);
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->Host, "smtp.example.org");
  EXPECT_EQ(main->IMAPHost, "imap.example.org");
  EXPECT_EQ(main->PasswordCommand, "pass mail") << "a key the dialog does not show stays";
  std::string text = ReadFileBytes(SettingsFile());
  EXPECT_NE(text.find("top = level\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mutt]\nodd key = a = b\n"), std::string::npos) << text;
  struct stat status {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  {
    TSettingsDialog dialog(LoadAllAccountSettings(AccountFilePath()), nullptr);
    dialog.show();
    ChooseAccount(dialog, "工作");
    // Clicks the button with the given caption and hands back the question that was asked. The
    // pointer has to stay valid until the box has been answered, which happens within the next
    // click.
    const auto answerConfirm = [&](const char* button, QString* asked) {
      answers.Expect<QMessageBox>([button, asked](QMessageBox* box) {
        *asked = box->text();
        for (QAbstractButton* choice : box->buttons()) {
          if (choice->text() == QString::fromUtf8(button)) choice->click();
        }
      });
    };
    QString asked;
    // Cancelled first: the account count below must still be 2 before the same button is tried
    // again with a yes.
    answerConfirm("取消", &asked);
    dialog.RemoveAccountButton->click();
    EXPECT_TRUE(asked.contains("工作")) << asked.toStdString();
    EXPECT_EQ(dialog.AccountBox->count(), 2) << "not deleted without a yes";
    answerConfirm("刪除", &asked);
    dialog.RemoveAccountButton->click();
    ASSERT_EQ(dialog.AccountBox->count(), 1);
    // Deleting the account on display moves the dialog to the remaining one, and its fields
    // follow.
    EXPECT_EQ(dialog.AccountBox->currentText(), "預設帳號");
    EXPECT_EQ(dialog.HostEdit->text(), "smtp.example.org");
    // The file still holds the group at this point. The name is remembered here and takes effect
    // with the save below.
    EXPECT_EQ(dialog.RemovedAccounts(), QStringList{"工作"});
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    SaveAccountSettings(AccountFilePath(), dialog.AllSettings(), dialog.RemovedAccounts());
  }
  EXPECT_EQ(AccountNames(SettingsFile()), std::vector<std::string>{"default"});
  text = ReadFileBytes(SettingsFile());
  // The name must be gone from the text altogether, which also rules out a header left behind
  // without keys.
  EXPECT_EQ(text.find("工作"), std::string::npos) << text;
  EXPECT_NE(text.find("[mutt]\nodd key = a = b\n"), std::string::npos) << text;
}

// A name that cannot be a group of the file or a folder of the store is
// refused with why, and no account is added.
TEST_F(SettingsWindowTest, AnAccountNameThatCannotBeAGroupOrAStoreFolderIsRefused) {
  WriteFileBytes(SettingsFile(), "[account]\nhost = h\n[account work]\nhost = w\n"
                                 "[account ../up]\nhost = kept as it is\n");
  TSettingsDialog dialog(LoadAllAccountSettings(AccountFilePath()), nullptr);
  dialog.show();
  // [account ../up] is the third group in the file. It is left out of the box, and the end of the
  // test checks that a save does not delete it.
  ASSERT_EQ(dialog.AccountBox->count(), 2) << "a group that cannot be an account is not shown";
  const struct {
    QString name;
    // A piece of the message, searched for with contains, so the rest of the wording may change.
    const char* reason;
  } cases[] = {
      {"", "名稱不可空白"},
      {"a/b", "「/」"},
      {"..", "「.」開頭"},
      {".hidden", "「.」開頭"},
      {"a]b", "「]」"},
      {"tab\there", "控制字元"},
      {" work", "空白"},
      {"work", "已有同名的帳號"},
      {"default", "已有同名的帳號"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    AnswerNewAccount(answers, c.name);
    QString warning, detail;
    // The second dialog of this click: the prompt accepts the name first, then the warning opens.
    answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &warning, &detail); });
    dialog.AddAccountButton->click();
    EXPECT_TRUE(warning.contains(QString::fromUtf8(c.reason))) << warning.toStdString();
    // The two accounts from the file, whichever name was refused.
    EXPECT_EQ(dialog.AccountBox->count(), 2);
  }
  // A value the file cannot hold, in an account not shown, brings it back
  // with the reason.
  ChooseAccount(dialog, "work");
  dialog.UserEdit->setText(QStringLiteral("two\nlines"));
  // Moves the faulty account out of sight, so OK has to check the stored fields of work and not
  // just the ones on display.
  ChooseAccount(dialog, "default");
  QString warning, detail;
  answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &warning, &detail); });
  dialog.Buttons->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(warning, "使用者名稱：takes one line only");
  EXPECT_EQ(dialog.AccountBox->currentData(), "work");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The removal list is empty, so the group that could not be loaded must still be there word for
  // word.
  SaveAccountSettings(AccountFilePath(), LoadAllAccountSettings(AccountFilePath()), {});
  EXPECT_NE(ReadFileBytes(SettingsFile()).find("[account ../up]\nhost = kept as it is\n"),
            std::string::npos);
}

}  // namespace
