/*
 * Drives the real compose window against a private secret store and a test SMTP server that
 * demands STARTTLS and a login. The suite starts one store and points the session bus variable of
 * this process at it, so windows opened later find that store and not the user's. Each test queues
 * its dialog answers first, then clicks, since a click comes back only after the modal dialog has
 * closed. The outcome is read from three sides: the items in the store, the bytes of the account
 * file and the logins the server saw. The tests share the store, so they use different users or
 * set the items they look up themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compose/AccountSettings.h"
#include "compose/SettingsDialog.h"
#include "compose/Unit1.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/compose/SettingsWindowSupport.h"
#include "tests/support/PrivateSecretStore.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

// Windows of this process reach the private store through the session bus.
class SecretStoreWindowTest : public ::testing::Test {
 protected:
  // Runs once for the suite. A store that fails to start leaves store_ null and its reason in
  // failure_, so that SetUp can report it in each test.
  static void SetUpTestSuite() {
    if (!TPrivateSecretStore::Installed()) return;
    // The old address is copied into a string, because the pointer from getenv may become invalid
    // once setenv changes the variable.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus_ = previous;
    try {
      store_ = std::make_unique<TPrivateSecretStore>();
    } catch (const std::exception& error) {
      failure_ = error.what();
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", store_->Address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (store_ == nullptr) return;  // the bus address was never changed
    // The store goes first, while the variable still names its bus; the user's own address is put
    // back after that.
    store_.reset();
    // An unset variable and an empty one differ: with no saved value the variable is removed, not
    // set to an empty text.
    if (savedBus_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  void SetUp() override {
    // Missing tools skip the test, while installed tools whose store did not start fail it at the
    // assertion below.
    if (!TPrivateSecretStore::Installed()) {
      GTEST_SKIP() << "dbus-daemon, gnome-keyring or libsecret-tools is not installed";
    }
    ASSERT_NE(store_, nullptr) << failure_;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(AccountFilePath()).path()));
    // The result is ignored on purpose: on a first run there is no file to remove.
    std::remove(AccountFilePath().toStdString().c_str());
    SetSystemLocale(kTaiwan);
  }
  void TearDown() override { std::remove(AccountFilePath().toStdString().c_str()); }

  std::unique_ptr<TForm1> NewWindow() { return NewActiveWindow(); }

  // Sends a message from form; the text of the result box.
  QString Send(TForm1& form) {
    form.Edit1->setText(QStringLiteral("wong@example.org"));
    form.Edit2->setText(QStringLiteral("chan@example.org"));
    form.Edit3->setText(QStringLiteral("密碼庫"));
    form.RichEdit1->setPlainText(QStringLiteral("密碼來自密碼庫"));
    return SendAndReadResult(answers, form);
  }

  static inline std::unique_ptr<TPrivateSecretStore> store_;
  // Empty when the variable was not set before the suite began.
  static inline std::optional<std::string> savedBus_;
  static inline std::string failure_;
  TDialogAnswers answers;
};

// The dialog's password goes to the secret store and not to the file; a
// new window, which remembers nothing, logs in with it without asking.
TEST_F(SecretStoreWindowTest, TheSavedPasswordComesBackFromTheStoreWithoutAPrompt) {
  TTestSmtpServer server(StartTLSLoginServer("chan:s3cret 密碼"));
  const QString password = QStringLiteral("s3cret 密碼");

  auto form = NewWindow();
  // Captures by reference are fine here: the answer runs during the click below, while server and
  // password still exist.
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    AcceptLoginSettings(dialog, server.Port(), QStringLiteral("chan"), password);
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  // Destroying the window drops the password it remembers for this run, so the next one has to
  // find it elsewhere.
  form.reset();

  const std::string file = ReadFileBytes(AccountFilePath().toStdString());
  // The user name proves that the settings were written at all; without it, the missing password
  // below would prove nothing.
  EXPECT_NE(file.find("chan"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  // The item is found by its attributes, a fixed server name and a user made of protocol, login
  // and host: smtp:chan@localhost.
  EXPECT_EQ(store_->Lookup({"server", "hongyan", "user", "smtp:chan@localhost"}),
            password.toStdString())
      << store_->Log();

  // No answer is queued for this window. A password prompt would be rejected and recorded by
  // TDialogAnswers, and its destructor would fail the test.
  form = NewWindow();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  EXPECT_EQ(Send(*form), "發送成功！！");
  // One login covers both the connect button and the send, as they share a connection.
  EXPECT_EQ(server.Logins(), std::vector<std::string>{"PLAIN chan ok"});

#ifdef HONGYAN_SEND
  // hongyan-send, from a script (no terminal, no other password source),
  // logs in with the same item.
  const auto [code, output] =
      RunWithEnvironment({HONGYAN_SEND, "--from", "me@example.org", "--to", "a@example.org", "--subject", "x"},
          EnvironmentWith({"DBUS_SESSION_BUS_ADDRESS=" + store_->Address()}), store_->LogPath());
  EXPECT_EQ(code, 0) << store_->Log();
  // The second entry is the login made by the command-line program.
  EXPECT_EQ(server.Logins(), (std::vector<std::string>{"PLAIN chan ok", "PLAIN chan ok"}));
#endif
}

// A password typed at the prompt is stored only once the server accepts
// it: a mistyped one is refused, asked again and never kept.
TEST_F(SecretStoreWindowTest, ATypedPasswordIsStoredOnlyOnceTheServerAcceptsIt) {
  TTestSmtpServer server(StartTLSLoginServer("lee:right 密碼"));
  const std::vector<std::string> entry{"server", "hongyan", "user", "smtp:lee@localhost"};

  auto form = NewWindow();
  // The empty password means that the dialog has nothing to store, so the window must ask for it.
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    AcceptLoginSettings(dialog, server.Port(), QStringLiteral("lee"), QString());
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  const auto typeAtPrompt = [&](const QString& password) {
    // The password is captured by value, because the answer runs after typeAtPrompt has returned.
    answers.Expect<QInputDialog>([password](QInputDialog* prompt) {
      prompt->setTextValue(password);
      prompt->accept();
    });
  };

  typeAtPrompt(QStringLiteral("wrong"));
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // The label reports success even with the wrong password; the refusal comes out in the result of
  // the send.
  ASSERT_EQ(form->Label7->text(), "連線成功");
  const QString refused = Send(*form);
  EXPECT_TRUE(refused.startsWith(QStringLiteral("發送失敗！！ / 登入失敗：使用者名稱或密碼錯誤。\n535")))
      << refused.toStdString();
  // std::nullopt means that no item exists, which differs from an item with an empty password.
  EXPECT_EQ(store_->Lookup(entry), std::nullopt) << store_->Log();

  typeAtPrompt(QStringLiteral("right 密碼"));
  EXPECT_EQ(Send(*form), "發送成功！！");
  EXPECT_EQ(store_->Lookup(entry), "right 密碼") << store_->Log();
  form.reset();
  form = NewWindow();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(Send(*form), "發送成功！！") << "no prompt: the store has the password that works";
  // One entry for each password tried: the mistyped one, the corrected one, and the stored one
  // used by the second window.
  EXPECT_EQ(server.Logins(),
            (std::vector<std::string>{"PLAIN lee refused", "PLAIN lee ok", "PLAIN lee ok"}));
}

// A receiving password set apart is an item of its own, imap:USER@HOST,
// beside the sending one; an account without one shares the sending
// password (no item), and unchecking the box deletes the item again.
TEST_F(SecretStoreWindowTest, ASeparateReceivingPasswordIsAnItemOfItsOwnUntilUnchecked) {
  const std::vector<std::string> sending{"server", "hongyan", "user", "smtp:chan@localhost"};
  const std::vector<std::string> receiving{"server", "hongyan", "user", "imap:chan@imap.example.org"};
  const std::vector<std::string> work{"server", "hongyan", "user", "pop3:lee@pop.work.example"};
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so the
  // helper emits it to let the dialog react as it would to a click.
  const auto chooseKind = [](TSettingsDialog* dialog, const char* kind) {
    dialog->ReceiveKindBox->setCurrentIndex(dialog->ReceiveKindBox->findData(kind));
    emit dialog->ReceiveKindBox->activated(dialog->ReceiveKindBox->currentIndex());
  };
  auto form = NewWindow();
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    dialog->HostEdit->setText(QStringLiteral("localhost"));
    dialog->UserEdit->setText(QStringLiteral("chan"));
    dialog->PasswordEdit->setText(QStringLiteral("send 密碼"));
    chooseKind(dialog, "imap");
    dialog->ReceiveHostEdit->setText(QStringLiteral("imap.example.org"));
    EXPECT_FALSE(dialog->ReceivePasswordEdit->isEnabled()) << "shared until the box is checked";
    dialog->ReceivePasswordBox->setChecked(true);
    EXPECT_TRUE(dialog->ReceivePasswordEdit->isEnabled());
    dialog->ReceivePasswordEdit->setText(QStringLiteral("receive 密碼"));
    // A second account, its receiving login sharing its sending password.
    answers.Expect<QInputDialog>([](QInputDialog* prompt) {
      prompt->setTextValue(QStringLiteral("work"));
      prompt->accept();
    });
    // The click stays inside the name prompt until it is closed, so its answer has to be queued
    // beforehand. From here on the fields belong to the account work.
    dialog->AddAccountButton->click();
    dialog->UserEdit->setText(QStringLiteral("lee"));
    chooseKind(dialog, "pop3");
    dialog->ReceiveHostEdit->setText(QStringLiteral("pop.work.example"));
    dialog->Buttons->button(QDialogButtonBox::Ok)->click();
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  EXPECT_EQ(store_->Lookup(sending), "send 密碼") << store_->Log();
  EXPECT_EQ(store_->Lookup(receiving), "receive 密碼") << store_->Log();
  // The box was left unchecked for this account, so its receiving login gets no item.
  EXPECT_EQ(store_->Lookup(work), std::nullopt);
  const std::string file = ReadFileBytes(AccountFilePath().toStdString());
  EXPECT_EQ(file.find("密碼"), std::string::npos) << file;
  EXPECT_NE(file.find("[account work]"), std::string::npos) << file;

  form.reset();
  form = NewWindow();
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    EXPECT_TRUE(dialog->ReceivePasswordBox->isChecked()) << "the store has the item";
    // The field stays empty although an item exists; the checked box is the sign that there is
    // one.
    EXPECT_TRUE(dialog->ReceivePasswordEdit->text().isEmpty()) << "never shown";
    // Switching accounts must change the box as well: work has no item of its own, the default
    // account has one.
    dialog->AccountBox->setCurrentIndex(dialog->AccountBox->findData("work"));
    EXPECT_FALSE(dialog->ReceivePasswordBox->isChecked());
    dialog->AccountBox->setCurrentIndex(dialog->AccountBox->findData("default"));
    dialog->ReceivePasswordBox->setChecked(false);
    dialog->Buttons->button(QDialogButtonBox::Ok)->click();
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  EXPECT_EQ(store_->Lookup(receiving), std::nullopt) << "receiving shares the sending one again";
  // Deleting the receiving item must leave the sending item alone, though both belong to the user
  // chan.
  EXPECT_EQ(store_->Lookup(sending), "send 密碼");
}

}  // namespace
